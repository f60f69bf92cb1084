/*
 * Reports a null input pointer: ReduceBase::process throws it before the reducer's _process runs,
 * and the inherited what() reaches its text through _what().
 */
#ifndef TAVO_API_NULLINPUTEXCEPTION_H
#define TAVO_API_NULLINPUTEXCEPTION_H

#include "api/TAVOExceptionBase.h"

namespace TAVO {

class NullInputException : public TAVOExceptionBase {
 public:
  explicit NullInputException(const std::string& name);
  ~NullInputException() override = default;
  const char* _what() const noexcept override;
};

}  // namespace TAVO

#endif
