#ifndef TAVO_API_TAVOEXCEPTIONBASE_H
#define TAVO_API_TAVOEXCEPTIONBASE_H

#include <exception>
#include <string>

namespace TAVO {

// Base of the exceptions that carry only the name of the component that threw;
// each derived type builds its own text from that name.
class TAVOExceptionBase : public std::exception {
 public:
  explicit TAVOExceptionBase(const std::string& name);
  ~TAVOExceptionBase() override = default;

  const char* what() const noexcept override;
  virtual const char* _what() const noexcept;

  std::string componentName;

 protected:
  // Composes and keeps the text so that what() stays valid while the object lives.
  const char* remember(std::string text) const noexcept;

 private:
  mutable std::string _text;
};

}  // namespace TAVO

#endif
