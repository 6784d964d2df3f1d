#include "mpi/comm/attributes.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/type_calls.h"
#include "mpi/datatype/type_checks.h"

namespace mpi {

namespace {

constexpr auto keyval_kind = handle_kind_t::keyval;

// A keyval of the application's, made for datatypes.
Fault keyval_check(int k) {
  if (!valid_handle(keyval_kind, k)) return {Err::bad_keyval, k};
  if (predefined(keyval_kind, k)) return {Err::predefined_keyval, k};
  const AttrKind kind = keyval(k).object_kind;
  if (kind != AttrKind::datatype && kind != AttrKind::predefined)
    return {Err::keyval_wrong_kind, k};
  return {};
}

Fault attribute_check(int type, int k) {
  if (Fault f = type_check(type)) return f;
  return keyval_check(k);
}

}  // namespace

int type_create_keyval(void (*copy)(), void (*del)(), int* keyval, std::int64_t extra_state) {
  if (Fault f = needed(keyval, Arg::type_keyval)) return report(f);
  _make_key(copy, del, keyval, extra_state, AttrKind::datatype, 1);
  return 0;
}

int type_free_keyval(int* keyval) {
  if (Fault f = needed(keyval, Arg::type_keyval)) return report(f);
  if (Fault f = keyval_check(*keyval)) return report(f);
  _release(keyval_kind, keyval);
  return 0;
}

int type_set_attr(int type, int keyval, std::int64_t value) {
  if (Fault f = attribute_check(type, keyval)) return report(f);
  return _mpi_attr_put(type, keyval, value, AttrKind::datatype);
}

int type_get_attr(int type, int keyval, std::int64_t* value, int* flag) {
  if (Fault f = attribute_check(type, keyval)) return report(f);
  if (Fault f = needed(value, Arg::attribute_val)) return report(f);
  if (Fault f = needed(flag, Arg::flag)) return report(f);
  *flag = attr_get(type, keyval, AttrKind::datatype, value) ? 1 : 0;
  return 0;
}

int type_delete_attr(int type, int keyval) {
  if (Fault f = attribute_check(type, keyval)) return report(f);
  std::int64_t value;
  if (!attr_get(type, keyval, AttrKind::datatype, &value)) return 0;
  return delete_callback(type, keyval, AttrKind::datatype, 0);
}

}  // namespace mpi
