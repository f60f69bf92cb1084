#ifndef TAVO_EVENT_VIEWER_EVEXPORTER_H
#define TAVO_EVENT_VIEWER_EVEXPORTER_H

#include <string>
#include <vector>

#include "event-viewer/EVEvent.h"
#include "event-viewer/EVHepRepExporter.h"
#include "framework/SciFiEvent.h"
#include "framework/Spill.h"
#include "framework/TOFEvent.h"
#include "framework/ThreeVector.h"

namespace EventViewer {

// Reads the reconstructed events of one spill into an EVEvent and hands the selected
// ones to EVHepRepExporter. The spill is borrowed and must outlive the reader.
//
// detectorMask bits: TOF0 2, TOF1 4, TKU 8, TKD 16, TOF2 32. A selection mode of 0
// takes every event, 1 the events without detector data, any other value the events
// whose mask equals it.
class EVExporter {
 public:
  explicit EVExporter(TAVO::Spill* spill);
  virtual ~EVExporter();

  // Whether selection mode `mode` takes an event with that detector mask.
  static bool ModeSelects(int mode, int detectorMask);

  int IsVectorNaN(TAVO::ThreeVector v);

  void ProcessTOF0();
  void ProcessTOF1();
  void ProcessTOF2();
  void ProcessTOFEvent();
  void ProcessScifiEvent();

  // Exports every selected event; then throws EventFilesNotWritten naming each event
  // whose file could not be written.
  void ReadAllEvents(int mode, bool verbose);
  // Returns 0 when the event is missing or the option unknown, else the event's
  // detector mask, or 1 when that mask is 0. Throws EventFileError when the event's
  // file could not be written.
  int ReadOneEvent(int eventIndex, std::string option, int mode, int display);

  EVEvent evEvent;
  int detectorMask = 0;
  // How each event's file is written.
  EVExportOptions exportOptions;
  // Buffered output in ReadAllEvents of a spill of 20 events or more: each event's file is
  // written by a thread of its own while the next event is built, with the same files and
  // messages in the same order.
  bool writeBehind = true;
  // The event files the exports of this reader wrote, in their order; the caller may clear
  // it.
  std::vector<std::string> writtenFiles;
  TAVO::Spill* spill = nullptr;
  TAVO::TOFEvent* tofEvent = nullptr;
  TAVO::SciFiEvent* scifiEvent = nullptr;

 private:
  void ProcessTOFStation(int station);
  void StartEvent(int eventIndex);
  void ReadDetectors(const TAVO::ReconEvent& event);
  void WriteProgressLine() const;
  void ExportCurrentEvent(int display, const EVExportOptions& options);
};

}  // namespace EventViewer

#endif
