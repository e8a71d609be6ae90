#include "host/data_module.h"

namespace dravo::host {
namespace {

// One buffer of the calling thread, checked against its layout's size.
unsigned char* checked(unsigned char* (*accessor)(size_t*), size_t needed) noexcept {
  size_t size = 0;
  unsigned char* buffer = accessor(&size);
  return (buffer != nullptr && size >= needed) ? buffer : nullptr;
}

}  // namespace

bool fetch_records(Records& records) noexcept {
  records.msp = checked(MSP_RECORD, DRAVO_MSP_RECORD_SIZE);
  records.cmp = checked(CMP_RECORD, DRAVO_CMP_RECORD_SIZE);
  records.cpr = checked(CPR_RECORD, DRAVO_CPR_RECORD_SIZE);
  records.tnm = checked(TNM_RECORD, DRAVO_TNM_RECORD_SIZE);
  records.rru = checked(RRU_RECORD, DRAVO_RRU_RECORD_SIZE);
  return records.msp && records.cmp && records.cpr && records.tnm;
}

void append_trace_record() noexcept { RRU_ADD(); }

std::string_view payroll_year() noexcept { return text_of(GLO_ANO()); }
std::string_view payroll_month() noexcept { return text_of(GLO_MES()); }

}  // namespace dravo::host
