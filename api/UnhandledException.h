/*
 * Replaces a thrown value that is no std::exception, so that handlers for std::exception, such as
 * the Python wrapper's, can report it.
 */
#ifndef TAVO_API_UNHANDLEDEXCEPTION_H
#define TAVO_API_UNHANDLEDEXCEPTION_H

#include "api/TAVOExceptionBase.h"

namespace TAVO {

class UnhandledException : public TAVOExceptionBase {
 public:
  explicit UnhandledException(const std::string& name);
  ~UnhandledException() override = default;
  const char* _what() const noexcept override;
};

}  // namespace TAVO

#endif
