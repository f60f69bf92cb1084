#ifndef TAVO_REDUCE_REDUCECPPEVEXPORT_H
#define TAVO_REDUCE_REDUCECPPEVEXPORT_H

#include <string>

#include "api/ReduceBase.h"
#include "event-viewer/EVGeometryCache.h"
#include "framework/Data.h"
#include "framework/ImageData.h"

namespace TAVO {

// The event-display reducer: for every N-th physics spill (N = datacard
// "EVOnlineSpillStep") every reconstructed event is written as a HepRep file. Its output
// record is an ImageData holding one empty Image.
class ReduceCppEVExport : public ReduceBase<Data, ImageData> {
 public:
  ReduceCppEVExport();
  ~ReduceCppEVExport() override = default;

  void _birth(const std::string& datacards) override;
  void _death() override;
  void _process(Data* data) override;

  // The export period; 0 until _birth has accepted one, and no spill is exported then.
  int spillStep = 0;
  // Datacard "EVBufferedOutput": each event file built in memory and written at once.
  bool bufferedOutput = false;
  // The geometry tree and detector-geometry document, kept from spill to spill while
  // their files are unchanged.
  EventViewer::EVGeometryCache geometryCache;
};

}  // namespace TAVO

#endif
