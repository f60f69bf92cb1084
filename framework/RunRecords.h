#ifndef TAVO_FRAMEWORK_RUNRECORDS_H
#define TAVO_FRAMEWORK_RUNRECORDS_H

namespace TAVO {

// Job and run header and footer records. The event display only refuses to turn
// them into spills, so they carry a run number and nothing more.
class JobHeaderData {
 public:
  virtual ~JobHeaderData() = default;
  int runNumber = 0;
};

class JobFooterData {
 public:
  virtual ~JobFooterData() = default;
  int runNumber = 0;
};

class RunHeaderData {
 public:
  virtual ~RunHeaderData() = default;
  int runNumber = 0;
};

class RunFooterData {
 public:
  virtual ~RunFooterData() = default;
  int runNumber = 0;
};

}  // namespace TAVO

#endif
