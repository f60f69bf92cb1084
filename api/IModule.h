#ifndef TAVO_API_IMODULE_H
#define TAVO_API_IMODULE_H

#include <string>

namespace TAVO {

// What the framework drives on every module.
class IModule {
 public:
  virtual ~IModule() = default;
  virtual void birth(const std::string& datacards) = 0;
  virtual void death() = 0;
};

}  // namespace TAVO

#endif
