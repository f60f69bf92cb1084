#ifndef TAVO_EVENT_VIEWER_HEPREPXMLWRITER_H
#define TAVO_EVENT_VIEWER_HEPREPXMLWRITER_H

#include <string>

#include "event-viewer/LineFileStream.h"

// Streams one HepRep XML document into a file. Callers only open elements; the
// writer closes whatever a call needs closed, innermost first. Misuse is reported
// on standard output and the call is dropped; nothing throws.
//
// Whether a file is open is judged by the stream's state alone, so after a failed
// open every call reports, and before the first open (or after a close) the first
// write silently fails the stream.
class HepRepXMLWriter {
 public:
  static constexpr int maxDepth = 50;
  // Deeper open types still nest correctly, they only stop adding indentation.
  static constexpr int maxIndentDepth = 12;

  HepRepXMLWriter();

  void init();
  void open(const char* fileName);
  // Writes the document into memory instead, line for line what open() would write to
  // a file; takeDocument() hands it over after close().
  // `buffer`: room to reuse, a document taken before and no longer needed.
  void openInMemory(std::string buffer = {});
  std::string takeDocument();
  // The document in place after close(), and then its room for the next openInMemory.
  std::string_view document() const { return fileStream.document(); }
  std::string takeRoom() { return fileStream.takeRoom(); }
  void close();

  void addType(const char* name, int depth);
  void endType();
  void endTypes();
  void addInstance();
  void endInstance();
  void addPrimitive();
  void endPrimitive();
  void addPoint(double x, double y, double z);
  void endPoint();

  void addAttDef(const char* name, const char* desc, const char* type, const char* extra);
  void addAttValue(const char* name, const char* value);
  void addAttValue(const char* name, double value);
  void addAttValue(const char* name, int value);
  void addAttValue(const char* name, bool value);
  void addAttValue(const char* name, double red, double green, double blue);

  void indent();

  bool fileOpen;
  int currentDepth;
  bool typeOpen[maxDepth];
  bool instanceOpen[maxDepth];
  std::string typeNameAtDepth[maxDepth];
  LineFileStream fileStream;
  bool primitiveOpen;
  bool pointOpen;

 private:
  // Spaces that indent() writes for the current nesting.
  std::size_t indentWidth() const;
  // The header lines of a new document; the element state starts afresh.
  void begin();
  // Writes both lines of an attribute value; valueText is the value's own text.
  void writeAttValue(const char* name, std::string_view valueText);
  // Indentation, the text, a newline; the line reaches the file at once.
  void writeLine(std::string_view text);

  // The types' and instances' part of indentWidth() as last worked out; opening or closing
  // either clears _widthKnown.
  mutable std::size_t _width = 0;
  mutable bool _widthKnown = false;
};

#endif
