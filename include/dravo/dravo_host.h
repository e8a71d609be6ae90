/*
 * dravo_host.h -- the contract between the dravo payroll module and its host.
 *
 * The module is a plugin: a shared library that the host loads with dlopen()
 * and never links against. Its dynamic symbol table exports one procedure,
 *
 *     void DRAVO(void);
 *
 * which the host calls once for every employee loan it processes in a payroll
 * period. DRAVO takes no arguments and returns nothing: before the call the
 * host fills the calling thread's record buffers (loan, concept codes, period,
 * payroll type) and its globals; during the call the module appends up to
 * three (concept code, amount) rows to the result queue and, with tracing on,
 * records to the trace file.
 *
 * Everything the module needs from the host is declared below. The HOST
 * defines and exports every function of this header from its own process (an
 * executable linked with -rdynamic or --dynamic-list, or a shared library
 * loaded before the module with RTLD_GLOBAL). The module's references to them
 * are bound by the dynamic linker when the module is loaded: load it with
 * RTLD_NOW so that a host that lacks one of them gets a clear dlopen() error
 * instead of a failure in the middle of a payroll run. There is no
 * registration call and no second entry point.
 *
 * Threads. The host may call DRAVO from any number of threads at once, so
 * EVERY function of this header is called from many threads at once, not
 * only the two that append: each call of DRAVO calls them from the thread
 * that called DRAVO and only during that call, while the calls of other
 * threads overlap it. The record buffers and the trace record are the
 * CALLING THREAD'S OWN instances; the globals, the settings, the balances and
 * the result queue are shared by all threads. A host that fills its settings
 * and globals before the first call and only reads them during calls needs
 * no lock for them; GLO_TAB_N_ADD and RRU_ADD change shared data and must
 * keep the appends of different threads apart. The module takes no lock,
 * starts no thread, allocates nothing on the heap, throws nothing and keeps
 * nothing from one call to the next.
 *
 * Texts. Text ARGUMENTS passed by the module are NUL-terminated and valid
 * only for the duration of the host call; the host must not keep the pointer.
 * Text RESULTS are returned as a dravo_text view (pointer and size): the
 * module reads exactly `size` bytes from `data` and never relies on a NUL, so
 * a result of any length can never overrun a buffer of the module. A NUL byte
 * inside a view ends the text for the module. The bytes belong to the host
 * and must stay valid and unchanged until the calling thread makes its next
 * call to a function of this header, or DRAVO returns, whichever comes first.
 * A view with data == NULL is read as the empty text, whatever its size.
 *
 * Records. A record buffer is a plain byte array at the offsets given below
 * (the DRAVO_<file>_<field> constants). The module reads and writes fields by
 * copying bytes, so a buffer needs no alignment. Encodings:
 *   text         NUL-terminated within its field; a field with no NUL within
 *                its capacity (DRAVO_..._SIZE) is read as its whole capacity.
 *   real         eight-byte IEEE 754 double, in the machine's byte order.
 *   whole        signed 32-bit little-endian integer.
 *   stored date  four bytes: day of the month in byte 0, month (1-12) in byte
 *                1, year as an unsigned 16-bit little-endian number in bytes
 *                2-3. Four zero bytes, or bytes that name no calendar day
 *                (30 February, month 13, year 0), are an EMPTY date.
 * Every record accessor returns the buffer and stores its size in bytes in
 * *size. When the MSP, CMP, CPR or TNM record is NULL, or smaller than its
 * DRAVO_<file>_RECORD_SIZE, the call appends nothing and writes nothing: it
 * returns at once, before it reads a setting. The trace record is needed
 * only to write a trace line: when RRU_RECORD returns NULL or a buffer
 * shorter than DRAVO_RRU_RECORD_SIZE, the call appends its rows as ever and
 * writes no trace line (RRU_ADD is never called), trace switches on or off.
 *
 * The module writes to host records only three loan fields, and only when
 * they are empty: MSP:F_Ult_Dscto, MSP:F_Ult_Int and MSP:Per_I. Storing the
 * records is the host's business.
 */
#ifndef DRAVO_DRAVO_HOST_H_
#define DRAVO_DRAVO_HOST_H_

#include <stddef.h>
#include <stdint.h>

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

/* DRAVO_HOST_VERSION_MAJOR, DRAVO_HOST_VERSION_MINOR, DRAVO_HOST_VERSION_PATCH
 * (whole numbers) and DRAVO_HOST_VERSION_STRING ("1.0.0"): the version of the
 * dravo release this header comes with, the same as the installed module's
 * (`pkg-config --modversion dravo`, or the line "dravo <version>" in the
 * module file's .comment section). <dravo/dravo_host_version.h> is generated
 * from the project's version when dravo is built.
 *
 * Compatibility. Within one major version the interface only grows:
 * functions, record fields and settings are only ever added. No function's
 * name, arguments or result, no field's offset, type or capacity, no record
 * size, no setting's key and no value's meaning changes, and nothing is
 * removed; a minor version adds, a patch version changes no declaration. A
 * host built against version M.N therefore serves every module M.n with
 * n <= N. A module of a later minor version may rely on what its own header
 * added: a host function (dlopen() with RTLD_NOW then fails and names it) or
 * a longer record (the call then appends nothing). Only a new major version
 * changes or removes anything; a host can refuse one when it is compiled:
 *
 *     #if DRAVO_HOST_VERSION_MAJOR != 1
 *     #error "this host serves dravo 1.x"
 *     #endif
 */
#include <dravo/dravo_host_version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Record layouts: byte offsets, field capacities and record sizes.          */
/* A text field's capacity runs to the next listed field (or the record's     */
/* end); the module never reads a field past it.                              */
/* ------------------------------------------------------------------------ */

/* MSP:RECORD -- the employee loan. */
enum {
  DRAVO_MSP_Empleado = 0,            /* text, 21 bytes: employee code        */
  DRAVO_MSP_Empleado_SIZE = 21,
  DRAVO_MSP_Prestamo = 21,           /* text, 57 bytes: loan code            */
  DRAVO_MSP_Prestamo_SIZE = 57,
  DRAVO_MSP_F_Inicio = 78,           /* stored date: loan start              */
  DRAVO_MSP_ValorBase = 82,          /* real: base amount of the charge      */
  DRAVO_MSP_Amortizacion = 110,      /* whole: days between installments     */
  DRAVO_MSP_Pag_Interes = 127,       /* text, 2 bytes: "A" or "V"            */
  DRAVO_MSP_Pag_Interes_SIZE = 2,
  DRAVO_MSP_I = 129,                 /* real: interest rate, percent         */
  DRAVO_MSP_Per_I = 145,             /* whole: interest period, days; the
                                        module writes it when it is 0        */
  DRAVO_MSP_F_Ult_Dscto = 157,       /* stored date: last installment taken;
                                        written when empty                   */
  DRAVO_MSP_F_Ult_Int = 161,         /* stored date: interest charged up to;
                                        written when empty                   */
  DRAVO_MSP_Cuota = 167,             /* real: installment amount             */
  DRAVO_MSP_PorcCargo = 175,         /* real: charge percentage              */
  DRAVO_MSP_TpCalendario = 185,      /* text, 2 bytes: "J" = calendar days   */
  DRAVO_MSP_TpCalendario_SIZE = 2,
  DRAVO_MSP_RECORD_SIZE = 187
};

/* CMP:RECORD -- the loan's payroll concept codes. */
enum {
  DRAVO_CMP_CPTO_K = 36,             /* text, 10 bytes: installment concept  */
  DRAVO_CMP_CPTO_K_SIZE = 10,
  DRAVO_CMP_CPTO_I = 46,             /* text, 5 bytes: interest concept      */
  DRAVO_CMP_CPTO_I_SIZE = 5,
  DRAVO_CMP_RestaSaldo = 51,         /* real: deducted from the balance      */
  DRAVO_CMP_CPTO_A = 69,             /* text, 13 bytes: charge concept       */
  DRAVO_CMP_CPTO_A_SIZE = 13,
  DRAVO_CMP_ValorMinimo = 82,        /* real: base amount the charge needs   */
  DRAVO_CMP_RECORD_SIZE = 90
};

/* CPR:RECORD -- the payroll period. */
enum {
  DRAVO_CPR_F_Ini = 203,             /* stored date: first day of the period */
  DRAVO_CPR_F_Fin = 207,             /* stored date: last day of the period  */
  DRAVO_CPR_RECORD_SIZE = 211
};

/* TNM:RECORD -- the payroll type. */
enum {
  DRAVO_TNM_Divisor = 36,            /* real: divisor of the charge          */
  DRAVO_TNM_Factor = 44,             /* real: factor of the charge           */
  DRAVO_TNM_MaxDias = 52,            /* real: day limit of the period        */
  DRAVO_TNM_RECORD_SIZE = 60
};

/* RRU:RECORD -- one trace record: RRU:Linea, a fixed text of 1500 bytes,
 * blank-padded, with no NUL. */
enum {
  DRAVO_RRU_Linea = 0,
  DRAVO_RRU_Linea_SIZE = 1500,
  DRAVO_RRU_RECORD_SIZE = 1500
};

/* TAB_N:Cpto holds at most this many characters (plus a NUL). */
enum { DRAVO_TAB_N_Cpto_MAX = 4 };

/* The module's one export, as found with dlsym(handle, "DRAVO"). */
typedef void (*dravo_procedure)(void);
#define DRAVO_PROCEDURE_NAME "DRAVO"

/* A text result: `size` bytes at `data`, owned by the host (see Texts). */
typedef struct dravo_text {
  const char *data;
  size_t size;
} dravo_text;

/* ------------------------------------------------------------------------ */
/* Host data module                                                          */
/* ------------------------------------------------------------------------ */

/* The calling thread's record buffers. Each returns the buffer (or NULL) and
 * stores its size in bytes in *size. The module reads them and writes back
 * only the three loan fields named above. The buffers must stay valid for
 * the whole call of DRAVO. Called from many threads at once, each asking for
 * its own buffers. */
unsigned char *MSP_RECORD(size_t *size);
unsigned char *CMP_RECORD(size_t *size);
unsigned char *CPR_RECORD(size_t *size);
unsigned char *TNM_RECORD(size_t *size);

/* The globals GLO:ANO and GLO:MES: the payroll year and month as texts,
 * shared by all threads and called from many threads at once. Read only for
 * the opening trace line. */
dravo_text GLO_ANO(void);
dravo_text GLO_MES(void);

/* Appends the row (cpto, valor) to the shared result queue GLO:TAB_N.
 * cpto is a NUL-terminated code of at most DRAVO_TAB_N_Cpto_MAX characters
 * (the module cuts longer codes); valor is always a finite real greater than
 * 0. The host fills and adds the row in one step, safely against other
 * threads appending at the same time, so that rows are never mixed or lost;
 * the other bytes of its row stay as the host had them. */
void GLO_TAB_N_ADD(const char *cpto, double valor);

/* The calling thread's trace record RRU:RECORD. The module fills RRU:Linea
 * and then calls RRU_ADD to append the record to the trace file RRU as one
 * record. RRU_ADD must keep records of different threads apart. A host with
 * no trace file may return NULL: the rows do not depend on it. Both are
 * called from many threads at once, each thread with its own record. */
unsigned char *RRU_RECORD(size_t *size);
void RRU_ADD(void);

/* ------------------------------------------------------------------------ */
/* Host function library                                                     */
/* ------------------------------------------------------------------------ */

/* The settings. The module reads ten settings, afresh at every call of
 * DRAVO: four system variables with LEERVSV and six variables of the loan's
 * concepts with VARCPTGEN, for the installment concept CMP:CPTO_K or the
 * interest concept CMP:CPTO_I. Each is read only when the call reaches the
 * step that needs it (the "read" column), so a host must not count on
 * being asked for all of them.
 *
 *   key                  read with read               value (default)
 *   MSP:DEBUGDRAVO       LEERVSV   first, every call  switch ("0"): the
 *                          module's trace lines; either this or Msp:DEBUG
 *                          on turns both on
 *   Msp:DEBUG            CPTO_K    every call         switch: trace lines
 *   Msp:VerificaPag      CPTO_K    every call         code: "S" checks that
 *                          an installment falls due in the period and, when
 *                          none does, the call appends nothing
 *   Msp:CuotasAtrasadas  CPTO_K    every call         code: "S" counts the
 *                          overdue installments in that check
 *   Msp:CTTConstante     CPTO_K    every call         code: read, and no
 *                          step uses it: its value makes no difference
 *   MSP:TpCalcInt        LEERVSV   interest only      code ("N"): "N" is the
 *                          normal method; ANY other value, the empty text
 *                          included, is interest by days
 *   MSP:TipInt           CPTO_I    interest only      code: under the normal
 *                          method, "A" as its FIRST byte takes the periodic
 *                          rate equivalent to the effective rate MSP:I
 *   MSP:NPer             CPTO_I    interest only      real: the periods of
 *                          that equivalence; 0 or less counts as 2
 *   MSP:Debug            CPTO_I    interest only      switch: from there
 *                          on it takes the place of Msp:DEBUG
 *   MSPDEBUGINT          LEERVSV   normal method,     switch ("0"): the
 *                                  no interest due    lines that follow
 *
 * "Interest only": when CMP:CPTO_I is not blank and MSP:Pag_Interes is "A"
 * or "V". LEERVSV's type text is "Numerica" for the switches and
 * "Afanumerica" for MSP:TpCalcInt; its descriptions are "Visualiza proceso
 * DRAVO" (MSP:DEBUGDRAVO), "Tipo de Calculo De Interses N-Normal , D-Dias"
 * (MSP:TpCalcInt) and "Visualiza en TERBA los Intereses" (MSPDEBUGINT).
 *
 * How the module reads a value: the text up to its size or its first NUL
 * (a NULL `data` is the empty text). A code keeps its first 4 bytes, and a
 * comparison ignores trailing blanks (the space alone) and ASCII case: "s",
 * "S" and "S  " are "S", " S" is not. MSP:TipInt counts its first byte only,
 * upper-cased. A switch is a whole number, and on when the number's low byte
 * (number & 255) is not 0: "1" and "-1" are on, "0", "256", "S" and "" are
 * off. A whole number: leading spaces skipped (a tab ends the number), an
 * optional "+" or "-", the decimal digits up to the first other byte, the
 * rest ignored ("12abc" is 12, "" is 0), saturated at the signed 32-bit
 * limits. A real: the same, with an optional fraction ("0.5", ".5") and an
 * optional exponent ("2e3"); "1,5" is 1; "inf", "nan", hexadecimal and
 * numbers beyond the range of a real are 0.
 *
 * How keys and codes match is the host's business; the module passes them
 * as listed: the keys and names with the spelling above ("Msp:DEBUG" for
 * the installment concept, "MSP:Debug" for the interest concept), the
 * concept codes as the CMP record holds them, trailing blanks included
 * ("K001      " when the host pads its codes). The reference host matches
 * keys and names ignoring ASCII case and trailing blanks, and concept codes
 * ignoring trailing blanks only (case-sensitive); a host that does the same
 * finds every setting however its records pad their codes.
 *
 * A variable the host never defined: the module cannot tell it from a value
 * the host gives, and makes of the answer what it makes of any text. A
 * LEERVSV key should answer the default_value the module passes ("0" or
 * "N"), since an empty MSP:TpCalcInt means interest by days; a VARCPTGEN
 * variable should answer the empty text, which the module reads as a switch
 * off, no "S", no "A" and NPer 0. */

/* LEERVSV -- the value of a system variable of the host (see The settings).
 *   key            the variable's key, e.g. "MSP:DEBUGDRAVO".
 *   flag           an optional byte flag; the module always passes 0.
 *   description    a human description of the variable.
 *   type           "Numerica" or "Afanumerica".
 *   default_value  the value the module expects when the variable was never
 *                  defined ("0" or "N").
 * The host's two further optional texts are left out by the module.
 * Returns the value as a text view (see Texts). Called from many threads at
 * once. */
dravo_text LEERVSV(const char *key, unsigned char flag,
                   const char *description, const char *type,
                   const char *default_value);

/* VARCPTGEN -- the value of a variable defined for a payroll concept (see
 * The settings).
 *   concept_code  the concept code exactly as the CMP record holds it, up to
 *             its NUL, trailing blanks included.
 *   text1     always "No".
 *   text2     always "No".
 *   name      the variable's name, e.g. "Msp:VerificaPag".
 *   flag      an optional byte flag; the module always passes 0.
 * Returns the value as a text view (see Texts). Called from many threads at
 * once. */
dravo_text VARCPTGEN(const char *concept_code, const char *text1,
                     const char *text2, const char *name,
                     unsigned char flag);

/* O_SLDMSP -- the outstanding balance of a loan under a concept.
 *   loan     the loan code, MSP:Prestamo, up to its NUL.
 *   concept_code  the installment concept, CMP:CPTO_K, up to its NUL.
 *   flag1, flag2  optional byte flags; the module always passes 0, 0. The
 *            host's third optional flag is left out by the module.
 * Returns the balance as a real amount. One call of DRAVO asks up to three
 * times (for the interest, the installment and the charge) and works its
 * amounts on the assumption of one balance: the host must give the same
 * answer each time it is asked within one call, for example by answering
 * from the balance it fixed for the loan before calling DRAVO. Called from
 * many threads at once, each about its own loan. */
double O_SLDMSP(const char *loan, const char *concept_code, unsigned char flag1,
                unsigned char flag2);

/* O_FCHCOMERCIAL -- commercial date arithmetic.
 *   serial     a day serial: the Rata Die number of a date (1 January of
 *              year 1 is day 1, proleptic Gregorian); 0 or less stands for
 *              no date.
 *   days       a number of days, of either sign: MSP:Amortizacion.
 *   operation  "+": the module uses no other.
 * Returns the day serial that lies `days` days after `serial`, counted in
 * commercial months of 30 days. The installment-due check of the 30/360
 * basis takes its next due date from it. Called from many threads at once.
 *
 * The rule, as the reference host has it:
 *   - serial <= 0 (no date): serial + days, plain days.
 *   - otherwise take the date's year y, month m and day d, count day 31 as
 *     day 30, and move t = 360*y + 30*(m-1) + (min(d, 30) - 1) by `days`;
 *     then y' = floor(t / 360), m' = floor((t mod 360) / 30) + 1 and
 *     d' = (t mod 30) + 1, with floor division and a modulo that is never
 *     negative, so negative days move back the same way. The result is the
 *     serial of day d' of month m' of year y', where a day past the month's
 *     end carries into the next month: "29 February" and "30 February" of a
 *     common year are 1 and 2 March, "30 February" of a leap year is
 *     1 March.
 *   - no input overflows: sums saturate at the 64-bit limits, and far
 *     beyond any calendar the count stays within 2^40 years.
 * Examples (days, date -> date):
 *   +30   15 Jan 2026 -> 15 Feb 2026
 *   +30   31 Jan 2026 ->  2 Mar 2026   (31 Jan is day 30; "30 February")
 *   +30   31 Jan 2024 ->  1 Mar 2024   (leap year)
 *   +29   30 Jan 2026 ->  1 Mar 2026   ("29 February" of a common year)
 *   +29   30 Jan 2024 -> 29 Feb 2024
 *   +30   28 Feb 2026 -> 28 Mar 2026
 *    +2   28 Feb 2026 ->  2 Mar 2026   ("30 February")
 *   +30   31 Dec 2026 -> 30 Jan 2027
 *   +360  15 Jan 2026 -> 15 Jan 2027
 *    0    31 May 2026 -> 30 May 2026   (day 31 counts as 30)
 *   -30   15 Mar 2026 -> 15 Feb 2026
 *    -1    1 Jan 2026 -> 30 Dec 2025
 *    -1    1 Mar 2026 ->  2 Mar 2026   ("30 February" again)
 *   +30   serial 0    -> serial 30;   +3   serial -5 -> serial -2 */
int64_t O_FCHCOMERCIAL(int64_t serial, int64_t days, const char *operation);

#ifdef __cplusplus
}
#endif

#endif /* DRAVO_DRAVO_HOST_H_ */
