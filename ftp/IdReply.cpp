// The reply's code and text.
#include "ftp/IdReply.h"

#include "rtl/SysUtils.h"

namespace ftp {

int TIdReply::NumericCode() const {
  std::int32_t value = 0;
  // The code is trimmed first, so " 230" reads as 230; an empty or non-numeric code gives 0.
  return rtl::TryStrToInt(rtl::Trim(code_), value) ? value : 0;
}

void TIdReply::Clear() {
  code_.clear();
  text_.Clear();
}

void TIdReply::Assign(const TIdReply& source) {
  code_ = source.code_;
  text_.Assign(source.text_);
}

}  // namespace ftp
