#ifndef TAVO_API_TAVOEXCEPTIONBASE_H
#define TAVO_API_TAVOEXCEPTIONBASE_H

#include <exception>
#include <list>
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
  // Keeps a text _what() has just composed and returns it: every text handed out stays
  // valid while the object lives, and each call composes afresh, so the text follows the
  // type called and the current componentName.
  const char* remember(std::string text) const noexcept;

 private:
  mutable std::list<std::string> _texts;  // each distinct text once; a list never moves them
};

}  // namespace TAVO

#endif
