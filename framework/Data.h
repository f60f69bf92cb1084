#ifndef TAVO_FRAMEWORK_DATA_H
#define TAVO_FRAMEWORK_DATA_H

#include <memory>

#include "framework/Spill.h"

namespace TAVO {

// The spill container handed from module to module; owns its spill.
class Data {
 public:
  Data() = default;
  Data(const Data& other);
  Data& operator=(const Data& other);
  virtual ~Data() = default;

  Spill* GetSpill() const { return _spill.get(); }
  void SetSpill(std::unique_ptr<Spill> spill) { _spill = std::move(spill); }

 private:
  std::unique_ptr<Spill> _spill;
};

}  // namespace TAVO

#endif
