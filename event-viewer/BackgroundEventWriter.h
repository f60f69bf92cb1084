#ifndef TAVO_EVENT_VIEWER_BACKGROUNDEVENTWRITER_H
#define TAVO_EVENT_VIEWER_BACKGROUNDEVENTWRITER_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "event-viewer/EventFileError.h"
#include "event-viewer/EventFileJoin.h"

namespace EventViewer {

// The buffered export's event files, written by a thread of their own a few files behind
// the event being built, so that the file system's part of the events and their building
// overlap. Whatever goes to std::cout and std::cerr while files are in hand is held, and
// put out after what the writing of the file before it has to say: every line keeps the
// place it has when the files are written in turn, and all is out once Finish() returns.
//
// The threads wake each other only every few files: in a virtual machine a thread woken
// costs about what a file takes to write.
//
// One writer serves one thread, which must not swap the standard streams' buffers while
// files are in hand unless it puts them back (as StreamBufferGuard does).
class BackgroundEventWriter {
 public:
  // The names of the files written go to `written`, the failures to `failures`, in the
  // order the files were handed over.
  BackgroundEventWriter(std::vector<std::string>& written, std::vector<EventFileError>& failures);
  BackgroundEventWriter(const BackgroundEventWriter&) = delete;
  BackgroundEventWriter& operator=(const BackgroundEventWriter&) = delete;
  // Finishes the files in hand, then the thread ends.
  ~BackgroundEventWriter();

  // Room for an event's document: one of a file already written, else `spare`'s.
  std::string Room(std::string& spare);
  // Hands over the file `outputFile`: `lines`, then the first `length` bytes of `document`
  // without its header (as JoinInMemory). Files written meanwhile are told first.
  void Write(std::string outputFile, std::shared_ptr<const std::string> lines, std::string document,
             std::size_t length);
  // Waits for the files in hand and tells what became of each, with what was held.
  void Finish();

 private:
  // Files in hand at most, and how many the thread lets gather before it is woken.
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kBatch = kSlots / 2;

  // What was written to either stream after a file was handed over, in its order.
  struct Said {
    std::string text;
    std::vector<std::pair<bool, std::size_t>> turns;  // (to std::cerr, where the turn starts)
    void putOut();
  };
  class Held : public std::streambuf {
   public:
    explicit Held(bool isError) : _isError(isError) {}
    Said* into = nullptr;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    bool _isError;
  };

  struct Job {
    std::string outputFile;
    std::shared_ptr<const std::string> lines;
    std::string document;
    std::size_t length = 0;
    JoinedFile result;
    Said after;
  };

  void run();
  // Tells the files the thread has written; with `wanted`, first waits until that many are.
  void collect(std::size_t wanted);
  void tell(Job& job);
  void hold(Said& into);
  void release();

  std::vector<std::string>& _written;
  std::vector<EventFileError>& _failures;
  std::array<Job, kSlots> _jobs;
  std::vector<std::string> _rooms;  // documents of files written, for the next events
  std::size_t _told = 0;            // the calling thread's own: files told so far

  std::mutex _mutex;  // guards what follows
  // Changed only by the calling thread (under the lock), which therefore reads it freely.
  std::size_t _handed = 0;
  std::size_t _done = 0;
  std::size_t _wanted = 0;  // the caller waits until that many files are written
  bool _idle = false;       // the thread waits for files
  bool _stop = false;
  std::condition_variable _toThread;
  std::condition_variable _toCaller;
  std::thread _thread;

  Held _heldOut{false};
  Held _heldErr{true};
  std::streambuf* _out = nullptr;
  std::streambuf* _err = nullptr;
  bool _holding = false;
};

}  // namespace EventViewer

#endif
