/*
 * Checks what the reducer base class does around _process: it refuses a null record, passes the
 * caller's own record on, and deletes its output record only if it owns it. ProbeReducer notes the
 * calls that reach it, and CountedImageData counts its deletions in an integer of the test, which
 * must outlive the record.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ReduceTestSupport.h"
#include "api/NullInputException.h"
#include "api/ReduceBase.h"
#include "reduce/ReduceCppEVExport.h"

using namespace TAVO;
using TavoTest::makeSpill;

namespace {

// An output record that counts its deletions.
struct CountedImageData : ImageData {
  explicit CountedImageData(int* deletions) : deletions(deletions) {}
  ~CountedImageData() override { ++*deletions; }
  int* deletions;
};

// Records what reaches _process; can swap in a counted output record.
class ProbeReducer : public ReduceBase<Data, ImageData> {
 public:
  ProbeReducer() : ReduceBase<Data, ImageData>("ProbeReducer") {}

  // Deletes the present output before replacing it, since the base would no longer do so. `owns`
  // tells the base whether to delete the new one.
  void useCountedOutput(int* deletions, bool owns) {
    delete _output;
    _output = new CountedImageData(deletions);
    _ownsOutput = owns;
  }
  ImageData* output() const { return _output; }

  void _birth(const std::string&) override {}
  void _death() override {}
  void _process(Data* data) override {
    ++calls;
    last = data;
  }

  int calls = 0;
  Data* last = nullptr;
};

}  // namespace

TEST(ReduceBase, NullRecordIsRefusedNamingTheModule) {
  ReduceCppEVExport reducer;
  try {
    reducer.process(nullptr);
    FAIL() << "no exception";
  } catch (const NullInputException& e) {
    EXPECT_STREQ(e.what(), "The input to 'ReduceCppEVExport' was a null pointer");
  }

  ProbeReducer probe;
  EXPECT_THROW(probe.process(nullptr), NullInputException);
  // The null record must be stopped before _process is reached.
  EXPECT_EQ(probe.calls, 0);
}

TEST(ReduceBase, ProcessRunsTheReducerOnceOnTheCallersRecord) {
  ProbeReducer probe;
  auto data = makeSpill(3);
  ImageData* const output = probe.output();
  probe.process(data.get());
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.last, data.get());
  EXPECT_EQ(probe.output(), output);

  // A call through the interface must reach the same _process.
  IReduce<Data, ImageData>& asInterface = probe;
  asInterface.process(data.get());
  EXPECT_EQ(probe.calls, 2);
  EXPECT_EQ(data->GetSpill()->GetSpillNumber(), 3);
}

TEST(ReduceBase, StartsWithAnOwnedEmptyOutputAndDeletesItOnce) {
  int deletions = 0;
  {
    ProbeReducer probe;
    ASSERT_NE(probe.output(), nullptr);
    EXPECT_EQ(probe.output()->GetImage(), nullptr);
    probe.useCountedOutput(&deletions, true);
  }
  EXPECT_EQ(deletions, 1);

  int kept = 0;
  CountedImageData* survivor = nullptr;
  {
    ProbeReducer probe;
    probe.useCountedOutput(&kept, false);
    // Saved before the probe goes, as the test must delete the record that the base does not own.
    survivor = static_cast<CountedImageData*>(probe.output());
  }
  EXPECT_EQ(kept, 0);
  delete survivor;
  EXPECT_EQ(kept, 1);
}
