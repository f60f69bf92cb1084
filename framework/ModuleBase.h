#ifndef TAVO_FRAMEWORK_MODULEBASE_H
#define TAVO_FRAMEWORK_MODULEBASE_H

#include <string>

#include "api/IModule.h"

namespace TAVO {

// Base of every module: keeps the module's class name and routes birth and death
// to the module's own hooks.
class ModuleBase : public virtual IModule {
 public:
  explicit ModuleBase(const std::string& className) : _classname(className) {}
  ~ModuleBase() override = default;

  void birth(const std::string& datacards) override { _birth(datacards); }
  void death() override { _death(); }

  // The hooks that birth and death run. Public on purpose, like ReduceBase::_process: a
  // module's hooks are its interface, and tests drive them directly.
  virtual void _birth(const std::string& datacards) = 0;
  virtual void _death() = 0;

 protected:
  std::string _classname;
};

}  // namespace TAVO

#endif
