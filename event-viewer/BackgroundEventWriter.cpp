/*
 * Files pass through a ring of job slots steered by three growing counts, with _told <= _done <=
 * _handed: Write() fills a slot and raises _handed, run() writes the file on its thread and raises
 * _done, collect() reports it and raises _told. A slot is free again once told. While files are in
 * hand, both standard streams feed the newest job's `after`, which tell() puts out behind that
 * file's own report.
 */
#include "event-viewer/BackgroundEventWriter.h"

#include <iostream>
#include <system_error>

namespace EventViewer {

void BackgroundEventWriter::Said::putOut() {
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const std::size_t start = turns[i].second;
    // A turn ends where the next begins: "abcde" with turns (false, 0), (true, 3) gives "abc" to
    // std::cout, then "de" to std::cerr.
    const std::size_t end = i + 1 < turns.size() ? turns[i + 1].second : text.size();
    std::ostream& stream = turns[i].first ? std::cerr : std::cout;
    stream.write(text.data() + start, static_cast<std::streamsize>(end - start));
    stream.flush();
  }
  text.clear();
  turns.clear();
}

BackgroundEventWriter::Held::int_type BackgroundEventWriter::Held::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize BackgroundEventWriter::Held::xsputn(const char* s, std::streamsize n) {
  if (into->turns.empty() || into->turns.back().first != _isError)
    into->turns.emplace_back(_isError, into->text.size());
  into->text.append(s, static_cast<std::size_t>(n));
  return n;
}

BackgroundEventWriter::BackgroundEventWriter(std::vector<std::string>& written,
                                             std::vector<EventFileError>& failures)
    : _written(written), _failures(failures) {}

BackgroundEventWriter::~BackgroundEventWriter() {
  try {
    Finish();
  } catch (...) {
    // Out of memory for a name: the files themselves are written or not as they were.
  }
  release();
  if (_thread.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      // run() returns only once _done equals _handed, so files still waiting are written before
      // the join ends.
      _stop = true;
      _toThread.notify_one();
    }
    _thread.join();
  }
}

std::string BackgroundEventWriter::Room(std::string& spare) {
  // A recycled string still holds its old document.
  if (_rooms.empty()) return std::move(spare);
  std::string room = std::move(_rooms.back());
  _rooms.pop_back();
  return room;
}

void BackgroundEventWriter::Write(std::string outputFile, std::shared_ptr<const std::string> lines,
                                  std::string document, std::size_t length) {
  collect(0);
  // All slots taken: wait until half of them are written, so that the thread wakes this
  // one once for that many files.
  if (_handed - _told == kSlots) collect(_told + kBatch);
  // Fewer than kSlots files are untold here, so this slot is free, and the thread leaves it alone
  // until _handed rises: no lock is needed to fill it.
  Job& job = _jobs[_handed % kSlots];
  job.outputFile = std::move(outputFile);
  job.lines = std::move(lines);
  job.document = std::move(document);
  job.length = length;
  if (!_thread.joinable()) {
    try {
      _thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the file is written here and now, as without this writer.
      job.result = WriteJoined(*job.lines, {job.document.data(), job.length}, job.outputFile);
      // _handed stays as it was, so the next Write() uses this slot again and retries the thread.
      tell(job);
      return;
    }
  }
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    ++_handed;
    if (_idle && _handed - _done >= kBatch) _toThread.notify_one();
  }
  hold(job.after);
}

void BackgroundEventWriter::Finish() {
  if (_handed > _told) collect(_handed);
}

void BackgroundEventWriter::collect(std::size_t wanted) {
  std::size_t done;
  {
    std::unique_lock<std::mutex> lock(_mutex);
    if (wanted > _done) {
      // Lets the thread start on less than a batch: with 2 files handed over and none done, it
      // would otherwise sleep on and this wait would never end.
      _wanted = wanted;
      _toThread.notify_one();
      _toCaller.wait(lock, [&] { return _done >= wanted; });
      _wanted = 0;
    }
    done = _done;
  }
  if (done == _told) return;
  // The real buffers must be back first, or the reports would be held too.
  release();
  for (; _told < done; ++_told) tell(_jobs[_told % kSlots]);
  // What is said from now on comes after the last file still in hand.
  if (_handed > _told) hold(_jobs[(_handed - 1) % kSlots].after);
}

void BackgroundEventWriter::tell(Job& job) {
  const TAVO::Status told = TellJoined(job.result, job.outputFile);
  if (told) {
    _written.push_back(job.outputFile);
  } else {
    _failures.emplace_back(job.outputFile, told.reason());
  }
  job.lines.reset();
  _rooms.push_back(std::move(job.document));
  // What the next event said meanwhile.
  job.after.putOut();
}

void BackgroundEventWriter::run() {
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    while (_done == _handed || (_handed - _done < kBatch && _wanted <= _done && !_stop)) {
      if (_stop) return;
      _idle = true;
      _toThread.wait(lock);
      _idle = false;
    }
    while (_done < _handed) {
      Job& job = _jobs[_done % kSlots];
      // Writing without the lock lets the caller hand over more files meanwhile.
      lock.unlock();
      job.result = WriteJoined(*job.lines, {job.document.data(), job.length}, job.outputFile);
      lock.lock();
      ++_done;
      if (_wanted != 0 && _done >= _wanted) _toCaller.notify_one();
    }
  }
}

void BackgroundEventWriter::hold(Said& into) {
  _heldOut.into = &into;
  _heldErr.into = &into;
  // A second swap would save our own buffers as the originals.
  if (_holding) return;
  _out = std::cout.rdbuf(&_heldOut);
  _err = std::cerr.rdbuf(&_heldErr);
  _holding = true;
}

void BackgroundEventWriter::release() {
  if (!_holding) return;
  std::cout.rdbuf(_out);
  std::cerr.rdbuf(_err);
  _holding = false;
}

}  // namespace EventViewer
