#include "hids/c_ossec_typedef_alert.h"

namespace c_ossec_typedef {

// The binder's reading code for the whole record family is made here, once.
core::Status ReadAlert(std::string_view line, TAlert& alert) {
  return core::json::Read(line, alert);
}

}  // namespace c_ossec_typedef
