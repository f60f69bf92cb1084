/*
 * Extends the module contract with processing of one input record, passed by a pointer the
 * implementation may write through.
 */
#ifndef TAVO_API_IREDUCE_H
#define TAVO_API_IREDUCE_H

#include "api/IModule.h"

namespace TAVO {

template <typename T_IN, typename T_OUT>
class IReduce : public virtual IModule {
 public:
  ~IReduce() override = default;
  virtual void process(T_IN* data) = 0;
};

}  // namespace TAVO

#endif
