/*
 * A small payroll host in C11 for the dravo module.
 *
 * It defines every function of <dravo/dravo_host.h> over tiny fixed tables
 * (settings, balances), fills the records of one employee loan, loads the
 * installed module with dlopen(), calls DRAVO once and prints the rows the
 * module appended. It then checks them against the loan's rows worked out
 * by hand and exits with 0 only when they match.
 *
 *   c-host [MODULE]    MODULE: the module to load; by default the installed
 *                      one, named at build time by DRAVO_MODULE_PATH
 *
 * The executable must export the host functions from its dynamic symbol
 * table (linked with -rdynamic, or with a dynamic list of them), so that
 * the dynamic linker binds the module's references to them when it loads
 * the module.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <dravo/dravo_host.h>

/* Written for the 1.x interface: any 1.x header and module serve it. */
#if DRAVO_HOST_VERSION_MAJOR != 1
#error "this host serves the dravo 1.x host interface"
#endif

/* ------------------------------------------------------------------------ */
/* The host's data: the calling thread's records, the shared globals and    */
/* result queue, settings and balances.                                     */
/* ------------------------------------------------------------------------ */

/* Each thread that calls DRAVO has its own record buffers. */
static _Thread_local unsigned char msp[DRAVO_MSP_RECORD_SIZE];
static _Thread_local unsigned char cmp[DRAVO_CMP_RECORD_SIZE];
static _Thread_local unsigned char cpr[DRAVO_CPR_RECORD_SIZE];
static _Thread_local unsigned char tnm[DRAVO_TNM_RECORD_SIZE];
static _Thread_local unsigned char rru[DRAVO_RRU_RECORD_SIZE];

/* Room for a text result that is not in a table (a default value). */
static _Thread_local char held_text[64];

static const char glo_ano[] = "2026";
static const char glo_mes[] = "02";

/* The result queue GLO:TAB_N, shared by all threads. */
struct row {
  char cpto[DRAVO_TAB_N_Cpto_MAX + 1];
  double valor;
};
enum { MAX_ROWS = 16 };
static struct row rows[MAX_ROWS];
static size_t row_count;
static pthread_mutex_t rows_lock = PTHREAD_MUTEX_INITIALIZER;

/* Settings: system variables (LEERVSV) and concept variables (VARCPTGEN).
 * A system variable never set reads as the default the module passes; a
 * concept variable never set reads as the empty text. */
struct system_variable {
  const char *key;
  const char *value;
};
static const struct system_variable system_variables[] = {
    {"MSP:DEBUGDRAVO", "0"}, /* module trace off */
    {"MSP:TpCalcInt", "N"},  /* interest by the normal method */
};

struct concept_variable {
  const char *concept_code;
  const char *name;
  const char *value;
};
static const struct concept_variable concept_variables[] = {
    {"K001", "Msp:VerificaPag", "S"}, /* check that an installment is due */
};

/* Outstanding balances by loan and installment concept (O_SLDMSP). */
struct balance {
  const char *loan;
  const char *concept_code;
  double amount;
};
static const struct balance balances[] = {
    {"P0001", "K001", 1000000.0},
};

#define COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* ------------------------------------------------------------------------ */
/* Helpers                                                                  */
/* ------------------------------------------------------------------------ */

/* Codes compare equal when they differ only by trailing blanks. */
static int same_code(const char *a, const char *b) {
  size_t na = strlen(a), nb = strlen(b);
  while (na > 0 && a[na - 1] == ' ') --na;
  while (nb > 0 && b[nb - 1] == ' ') --nb;
  return na == nb && memcmp(a, b, na) == 0;
}

static dravo_text view(const char *text) {
  dravo_text v = {text, strlen(text)};
  return v;
}

/* Day serials are Rata Die numbers: 1 January of year 1 is day 1. */
static int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* The serial of day 1 of the month, plus day - 1: days past the end of the
 * month carry forward (30 February is 1 or 2 March). */
static int64_t serial_of(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306 + day;
}

static void civil_of(int64_t serial, int64_t *year, int64_t *month, int64_t *day) {
  const int64_t z = serial + 305;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2);
}

static void put_text(unsigned char *record, size_t offset, size_t capacity, const char *text) {
  size_t n = strlen(text);
  if (n > capacity) n = capacity;
  memcpy(record + offset, text, n); /* the record is zeroed: a NUL follows */
}

static void put_real(unsigned char *record, size_t offset, double value) {
  memcpy(record + offset, &value, sizeof value);
}

static void put_whole(unsigned char *record, size_t offset, int32_t value) {
  const uint32_t u = (uint32_t)value;
  for (int i = 0; i < 4; ++i) record[offset + (size_t)i] = (unsigned char)(u >> (8 * i));
}

static void put_date(unsigned char *record, size_t offset, int year, int month, int day) {
  record[offset] = (unsigned char)day;
  record[offset + 1] = (unsigned char)month;
  record[offset + 2] = (unsigned char)(year & 0xFF);
  record[offset + 3] = (unsigned char)(year >> 8);
}

/* ------------------------------------------------------------------------ */
/* The host interface, exported for the module                              */
/* ------------------------------------------------------------------------ */

unsigned char *MSP_RECORD(size_t *size) {
  *size = sizeof msp;
  return msp;
}
unsigned char *CMP_RECORD(size_t *size) {
  *size = sizeof cmp;
  return cmp;
}
unsigned char *CPR_RECORD(size_t *size) {
  *size = sizeof cpr;
  return cpr;
}
unsigned char *TNM_RECORD(size_t *size) {
  *size = sizeof tnm;
  return tnm;
}

dravo_text GLO_ANO(void) { return view(glo_ano); }
dravo_text GLO_MES(void) { return view(glo_mes); }

void GLO_TAB_N_ADD(const char *cpto, double valor) {
  pthread_mutex_lock(&rows_lock);
  if (row_count < MAX_ROWS) {
    struct row *r = &rows[row_count++];
    snprintf(r->cpto, sizeof r->cpto, "%s", cpto);
    r->valor = valor;
  }
  pthread_mutex_unlock(&rows_lock);
}

unsigned char *RRU_RECORD(size_t *size) {
  *size = sizeof rru;
  return rru;
}

/* One trace record is one line on standard error, without its padding; a
 * single stdio call keeps the lines of different threads apart. */
void RRU_ADD(void) {
  int n = DRAVO_RRU_Linea_SIZE;
  while (n > 0 && rru[DRAVO_RRU_Linea + n - 1] == ' ') --n;
  fprintf(stderr, "%.*s\n", n, (const char *)rru + DRAVO_RRU_Linea);
}

dravo_text LEERVSV(const char *key, unsigned char flag, const char *description,
                   const char *type, const char *default_value) {
  (void)flag;
  (void)description;
  (void)type;
  for (size_t i = 0; i < COUNT(system_variables); ++i) {
    if (strcmp(system_variables[i].key, key) == 0) return view(system_variables[i].value);
  }
  /* The argument lives only during this call: answer with a copy. */
  snprintf(held_text, sizeof held_text, "%s", default_value);
  return view(held_text);
}

dravo_text VARCPTGEN(const char *concept_code, const char *text1, const char *text2,
                     const char *name, unsigned char flag) {
  (void)text1;
  (void)text2;
  (void)flag;
  for (size_t i = 0; i < COUNT(concept_variables); ++i) {
    if (same_code(concept_variables[i].concept_code, concept_code) &&
        strcmp(concept_variables[i].name, name) == 0) {
      return view(concept_variables[i].value);
    }
  }
  return view("");
}

double O_SLDMSP(const char *loan, const char *concept_code, unsigned char flag1,
                unsigned char flag2) {
  (void)flag1;
  (void)flag2;
  for (size_t i = 0; i < COUNT(balances); ++i) {
    if (same_code(balances[i].loan, loan) && same_code(balances[i].concept_code, concept_code)) {
      return balances[i].amount;
    }
  }
  return 0.0;
}

/* `days` days after `serial`, counted in months of 30 days: the date is taken
 * as day min(d, 30) of a 30-day month, moved, and turned back into a
 * calendar date (31 January + 30 is "30 February", that is 2 March). A
 * serial of 0 or less is no date and moves by plain days. */
int64_t O_FCHCOMERCIAL(int64_t serial, int64_t days, const char *operation) {
  if (strcmp(operation, "+") != 0) return serial;
  if (serial <= 0) return serial + days;
  int64_t year, month, day;
  civil_of(serial, &year, &month, &day);
  if (day > 30) day = 30;
  const int64_t t = year * 360 + (month - 1) * 30 + (day - 1) + days;
  const int64_t t_year = floor_div(t, 360);
  const int64_t in_year = t - t_year * 360;
  return serial_of(t_year, in_year / 30 + 1, in_year % 30 + 1);
}

/* ------------------------------------------------------------------------ */
/* One loan, one call                                                       */
/* ------------------------------------------------------------------------ */

/* Loan P0001 of employee E0001 in the payroll of February 2026. */
static void fill_loan(void) {
  memset(msp, 0, sizeof msp);
  memset(cmp, 0, sizeof cmp);
  memset(cpr, 0, sizeof cpr);
  memset(tnm, 0, sizeof tnm);
  put_text(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE, "E0001");
  put_text(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, "P0001");
  put_date(msp, DRAVO_MSP_F_Inicio, 2025, 6, 15);
  put_real(msp, DRAVO_MSP_ValorBase, 500.0);
  put_whole(msp, DRAVO_MSP_Amortizacion, 30);
  put_text(msp, DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, "A");
  put_real(msp, DRAVO_MSP_I, 60.0);
  put_whole(msp, DRAVO_MSP_Per_I, 30);
  put_date(msp, DRAVO_MSP_F_Ult_Dscto, 2026, 1, 31);
  put_date(msp, DRAVO_MSP_F_Ult_Int, 2026, 1, 29);
  put_real(msp, DRAVO_MSP_Cuota, 120000.0);
  put_real(msp, DRAVO_MSP_PorcCargo, 10.0);
  put_text(cmp, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, "K001");
  put_text(cmp, DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, "I001");
  put_text(cmp, DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, "A001");
  put_date(cpr, DRAVO_CPR_F_Ini, 2026, 2, 1);
  put_date(cpr, DRAVO_CPR_F_Fin, 2026, 2, 28);
  put_real(tnm, DRAVO_TNM_Divisor, 1.0);
  put_real(tnm, DRAVO_TNM_Factor, 3.0);
  put_real(tnm, DRAVO_TNM_MaxDias, 30.0);
}

/* The loan's rows by hand. The installment was last taken on 31 January:
 * the next falls due in the period. Interest by the normal method, charged
 * up to 29 January with a period of 30 days: due by 28 February, 60 % a
 * year for 30 days on the 30/360 basis is 5 % of the balance of 1000000.
 * The charge is 10 % of the base amount of 500 for the 28 days of February,
 * times the factor 3, over the divisor 1 times 1000. */
static const struct row expected[] = {
    {"I001", 50000.0},
    {"K001", 120000.0},
    {"A001", 4.2},
};

#ifndef DRAVO_MODULE_PATH
#define DRAVO_MODULE_PATH NULL
#endif

int main(int argc, char **argv) {
  const char *module_path = argc > 1 ? argv[1] : DRAVO_MODULE_PATH;
  if (module_path == NULL) {
    fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }

  /* RTLD_NOW: a host function missing from this executable is a dlopen()
   * error here, not a failure in the middle of a payroll run. */
  void *module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", module_path, dlerror());
    return 1;
  }
  /* A data pointer converted to a function pointer, as POSIX allows. */
  dravo_procedure dravo;
  void *entry = dlsym(module, DRAVO_PROCEDURE_NAME);
  memcpy(&dravo, &entry, sizeof dravo);
  if (entry == NULL) {
    fprintf(stderr, "%s exports no %s\n", module_path, DRAVO_PROCEDURE_NAME);
    dlclose(module);
    return 1;
  }

  fill_loan();
  dravo();
  dlclose(module);

  for (size_t i = 0; i < row_count; ++i) printf("%s %.2f\n", rows[i].cpto, rows[i].valor);

  int right = row_count == COUNT(expected);
  for (size_t i = 0; right && i < row_count; ++i) {
    const double off = rows[i].valor - expected[i].valor;
    right = strcmp(rows[i].cpto, expected[i].cpto) == 0 && off < 0.005 && off > -0.005;
  }
  if (!right) {
    fprintf(stderr, "the rows differ from the hand calculation:\n");
    for (size_t i = 0; i < COUNT(expected); ++i) {
      fprintf(stderr, "  expected %s %.2f\n", expected[i].cpto, expected[i].valor);
    }
    return 1;
  }
  return 0;
}
