/*
 * Checks that each exception type builds its text from the component name and that the virtual
 * call reaches the derived text through a base reference. It also checks that a sliced copy falls
 * back to the base text and that pointers handed out earlier survive later calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/NullInputException.h"
#include "api/UnhandledException.h"

using namespace TAVO;

TEST(ErrorTypes, TextsBuiltFromTheComponentName) {
  struct Case {
    std::string name;
    std::string nullText;
    std::string unhandledText;
  };
  const Case cases[] = {
      {"PyDictDataConverter", "The input to 'PyDictDataConverter' was a null pointer",
       "An unhandled exception was thrown by 'PyDictDataConverter' which was not of type "
       "'Exception' or deriving from 'std::exception'"},
      {"", "The input to '' was a null pointer",
       "An unhandled exception was thrown by '' which was not of type 'Exception' or deriving "
       "from 'std::exception'"},
  };
  for (const Case& c : cases) {
    // The temporary exception lives until the comparison is done, and the std::string operand
    // makes this compare characters, not addresses.
    EXPECT_EQ(NullInputException(c.name).what(), c.nullText);
    EXPECT_EQ(UnhandledException(c.name).what(), c.unhandledText);
    EXPECT_EQ(TAVOExceptionBase(c.name).what(), "A TAVOException was thrown by '" + c.name + "'");
  }
}

TEST(ErrorTypes, DerivedTextReachedThroughStdException) {
  try {
    throw NullInputException("ReduceCppEVExport");
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "The input to 'ReduceCppEVExport' was a null pointer");
  }
  try {
    throw UnhandledException("ReduceCppEVExport");
  } catch (const TAVOExceptionBase& ex) {
    const TAVOExceptionBase copy(ex);  // sliced copy keeps the name, not the derived text
    EXPECT_EQ(copy.componentName, "ReduceCppEVExport");
    EXPECT_NE(std::string(ex.what()).find("An unhandled exception"), std::string::npos);
  }
}

TEST(ErrorTypes, WhatTextStaysValidWhileTheObjectLives) {
  NullInputException ex("StringDataConverter");
  const char* first = ex.what();
  // Compares addresses: the second call composes an equal text, which remember() finds in its list
  // and returns from there.
  EXPECT_EQ(first, ex.what());
  EXPECT_STREQ(first, "The input to 'StringDataConverter' was a null pointer");

  // A text composed later, for another name or by the base, leaves the earlier one alone.
  ex.componentName = "PyDictDataConverter";
  EXPECT_STREQ(ex.what(), "The input to 'PyDictDataConverter' was a null pointer");
  EXPECT_STREQ(ex.TAVOExceptionBase::_what(),
               "A TAVOException was thrown by 'PyDictDataConverter'");
  // The list now holds three texts, and the first has not moved.
  EXPECT_STREQ(first, "The input to 'StringDataConverter' was a null pointer");
}

TEST(ErrorTypes, BaseTextFirstDoesNotHideTheDerivedText) {
  const NullInputException ex("ReduceCppEVExport");
  // The qualified call bypasses virtual dispatch and stores the base text first; what() must still
  // compose the derived text rather than return the one already stored.
  EXPECT_STREQ(ex.TAVOExceptionBase::_what(), "A TAVOException was thrown by 'ReduceCppEVExport'");
  EXPECT_STREQ(ex.what(), "The input to 'ReduceCppEVExport' was a null pointer");

  // A base copy of a derived exception that has already composed its text gives the base text.
  const TAVOExceptionBase copy(ex);
  EXPECT_STREQ(copy.what(), "A TAVOException was thrown by 'ReduceCppEVExport'");
}
