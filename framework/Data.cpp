/*
 * Copying a Data duplicates the spill it holds, so two records never share one; null stays null.
 */
#include "framework/Data.h"

namespace TAVO {

Data::Data(const Data& other)
    : _spill(other._spill ? std::make_unique<Spill>(*other._spill) : nullptr) {}

Data& Data::operator=(const Data& other) {
  if (this != &other) _spill = other._spill ? std::make_unique<Spill>(*other._spill) : nullptr;
  return *this;
}

}  // namespace TAVO
