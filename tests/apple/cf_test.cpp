// CoreFoundation stand-in: reference counting, containers, numbers, strings, property lists,
// URLs, the main bundle and Gestalt.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The caller owns the string that is returned. It is null for text that is not valid UTF-8, as the
// strings test below expects.
CFStringRef Str(const char* text) {
  return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

std::string Text(CFStringRef s) {
  char buffer[512];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<none>";
  return buffer;
}

// The number is stored as SInt32 and the caller must release it.
CFNumberRef Int32(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }

TEST(CoreFoundation, ObjectsAreFreedWhenTheLastReferenceGoes) {
  // Each count is measured against this starting value, so objects that earlier tests left alive
  // do not affect the result.
  const CFIndex before = AppleCFLiveObjectCount();
  CFStringRef key = Str("version");
  CFNumberRef value = Int32(65792);
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Three new objects: the key, the value and the dictionary.
  EXPECT_EQ(AppleCFLiveObjectCount(), before + 3);

  CFDictionarySetValue(dict, key, value);
  // Each count is 2: one reference from creation and one taken by the dictionary's CFType
  // callbacks.
  EXPECT_EQ(CFGetRetainCount(key), 2);
  EXPECT_EQ(CFGetRetainCount(value), 2);
  CFRelease(key);
  CFRelease(value);
  // After our own references are released, the dictionary's references keep both objects alive.
  EXPECT_EQ(AppleCFLiveObjectCount(), before + 3) << "the dictionary keeps both alive";

  CFRetain(dict);
  CFRelease(dict);
  // A balanced retain and release leaves the count at one, so the next release frees the
  // dictionary.
  EXPECT_EQ(CFGetRetainCount(dict), 1);
  CFRelease(dict);
  EXPECT_EQ(AppleCFLiveObjectCount(), before) << "releasing the dictionary frees its contents";

  // Constant strings are interned and never freed or counted.
  EXPECT_EQ(CFSTR("name"), CFSTR("name"));
  // Releasing a constant string does nothing, so it stays usable on the next line.
  CFRelease(CFSTR("name"));
  EXPECT_TRUE(CFEqual(CFSTR("name"), CFSTR("name")));
  EXPECT_EQ(AppleCFLiveObjectCount(), before);
}

TEST(CoreFoundation, MisuseEndsTheProcessAsOnThePlatform) {
  // The threadsafe death-test style runs each death statement in a freshly started child, so one
  // abort cannot disturb the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CFRelease(nullptr), "NULL object");
  // A double release must end the process; the empty pattern accepts any message.
  EXPECT_DEATH(
      {
        CFNumberRef n = Int32(1);
        CFRelease(n);
        CFRelease(n);
      },
      "");
  // A string passed where a number is expected must abort with a message containing "wrong type".
  EXPECT_DEATH(CFNumberGetValue(CFNumberRef(CFSTR("x")), kCFNumberSInt32Type, nullptr),
               "wrong type");
}

TEST(CoreFoundation, DictionaryKeepsInsertionOrderAndFindsKeysByContent) {
  const CFIndex before = AppleCFLiveObjectCount();
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // The keys are not in alphabetical order, so the later check shows that insertion order, not
  // sorting, decides the order of enumeration.
  const char* order[] = {"version", "type", "subtype", "manufacturer", "name", "data"};
  for (SInt32 i = 0; i < 6; ++i) {
    CFStringRef k = Str(order[i]);
    CFNumberRef v = Int32(i);
    CFDictionarySetValue(dict, k, v);
    CFRelease(k);
    CFRelease(v);
  }
  // Replacing a value keeps the key's place and releases the old value.
  CFNumberRef old = CFNumberRef(CFDictionaryGetValue(dict, CFSTR("type")));
  // The old value is retained so that it survives the replacement; afterwards only this reference
  // should remain.
  CFRetain(old);
  CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\1\2\3"), 3);
  CFDictionarySetValue(dict, CFSTR("type"), bytes);
  CFRelease(bytes);
  // A count of 1 shows the dictionary released the old value when it was replaced.
  EXPECT_EQ(CFGetRetainCount(old), 1);
  CFRelease(old);

  ASSERT_EQ(CFDictionaryGetCount(dict), 6);
  const void* keys[6];
  const void* values[6];
  CFDictionaryGetKeysAndValues(dict, keys, values);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(CFStringRef(keys[i])), order[i]) << i;
  // Index 1 is the "type" key, which now holds the three-byte data in its original place.
  EXPECT_EQ(CFGetTypeID(values[1]), CFDataGetTypeID());
  EXPECT_EQ(CFDataGetLength(CFDataRef(values[1])), 3);
  EXPECT_EQ(CFDataGetBytePtr(CFDataRef(values[1]))[2], 3);

  // Found by content through another string object; absent keys are reported absent.
  CFStringRef probe = Str("manufacturer");
  const void* found = nullptr;
  EXPECT_TRUE(CFDictionaryGetValueIfPresent(dict, probe, &found));
  SInt32 v = -1;
  EXPECT_TRUE(CFNumberGetValue(CFNumberRef(found), kCFNumberSInt32Type, &v));
  // "manufacturer" was the fourth key inserted, with i equal to 3.
  EXPECT_EQ(v, 3);
  CFRelease(probe);
  // Lookups are case-sensitive: "Name" does not match "name".
  EXPECT_FALSE(CFDictionaryGetValueIfPresent(dict, CFSTR("Name"), &found));
  EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("missing")), nullptr);

  // Removing the third key moves the later keys down, so "manufacturer" moves from index 3 to
  // index 2.
  CFDictionaryRemoveValue(dict, CFSTR("subtype"));
  CFDictionaryGetKeysAndValues(dict, keys, values);
  EXPECT_EQ(Text(CFStringRef(keys[2])), "manufacturer");
  CFRelease(dict);
  EXPECT_EQ(AppleCFLiveObjectCount(), before);

  // Without callbacks nothing is retained and keys compare by address.
  CFStringRef k = Str("k");
  CFMutableDictionaryRef plain = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(plain, k, k);
  // Without callbacks the dictionary takes no reference, so the count stays at its creation value
  // of 1.
  EXPECT_EQ(CFGetRetainCount(k), 1);
  CFStringRef same = Str("k");
  // A different string object with the same content is not found, because keys are compared by
  // address.
  EXPECT_EQ(CFDictionaryGetValue(plain, same), nullptr);
  CFRelease(same);
  CFRelease(plain);
  CFRelease(k);
  EXPECT_EQ(AppleCFLiveObjectCount(), before);
}

TEST(CoreFoundation, NumbersConvertAndReportLoss) {
  struct Case {
    CFNumberType storedAs;
    double stored;
    CFNumberType readAs;
    double expected;
    bool exact;
  };
  // Each case stores a value under one type, reads it back under another, and gives the expected
  // success. For example, 300 does not fit SInt8, 2.5 loses its fraction as SInt32, and 0.1
  // changes as Float32, while 0.5 and 3.0 convert exactly.
  const Case cases[] = {
      {kCFNumberSInt64Type, 65792, kCFNumberSInt32Type, 65792, true},
      {kCFNumberSInt64Type, 1099511627776.0, kCFNumberSInt32Type, 0, false},
      {kCFNumberSInt32Type, -1, kCFNumberSInt8Type, -1, true},
      {kCFNumberSInt32Type, 300, kCFNumberSInt8Type, 0, false},
      {kCFNumberFloat64Type, 2.5, kCFNumberSInt32Type, 2, false},
      {kCFNumberFloat64Type, 3.0, kCFNumberSInt32Type, 3, true},
      {kCFNumberFloat64Type, 0.1, kCFNumberFloat32Type, double(0.1f), false},
      {kCFNumberFloat32Type, 0.5, kCFNumberFloat64Type, 0.5, true},
      {kCFNumberIntType, 7, kCFNumberFloat64Type, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.storedAs << ":" << c.stored << " -> " << c.readAs);
    CFNumberRef n;
    // CFNumberCreate reads the value through the pointer as the stated type, so each branch passes
    // a variable of the matching C type.
    if (c.storedAs == kCFNumberFloat64Type) {
      n = CFNumberCreate(nullptr, c.storedAs, &c.stored);
    } else if (c.storedAs == kCFNumberFloat32Type) {
      float f = float(c.stored);
      n = CFNumberCreate(nullptr, c.storedAs, &f);
    } else {
      SInt64 i = SInt64(c.stored);
      if (c.storedAs == kCFNumberSInt64Type) {
        n = CFNumberCreate(nullptr, c.storedAs, &i);
      } else {
        // Every other stored type here, SInt32 and Int, is created from a 32-bit variable.
        SInt32 j = SInt32(i);
        n = CFNumberCreate(nullptr, c.storedAs, &j);
      }
    }
    double got;
    switch (c.readAs) {
      case kCFNumberSInt8Type: { SInt8 x; EXPECT_EQ(CFNumberGetValue(n, c.readAs, &x), c.exact); got = x; break; }
      case kCFNumberSInt32Type: { SInt32 x; EXPECT_EQ(CFNumberGetValue(n, c.readAs, &x), c.exact); got = x; break; }
      case kCFNumberFloat32Type: { Float32 x; EXPECT_EQ(CFNumberGetValue(n, c.readAs, &x), c.exact); got = x; break; }
      // The default branch covers the Float64 reads.
      default: { Float64 x; EXPECT_EQ(CFNumberGetValue(n, c.readAs, &x), c.exact); got = x; break; }
    }
    // Only exact reads are compared, because the test does not pin down the value of a lossy read.
    if (c.exact) {
      EXPECT_EQ(got, c.expected);
    }
    CFRelease(n);
  }
  CFNumberRef n = Int32(5);
  EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt32Type);
  int i = 5;
  CFNumberRef m = CFNumberCreate(nullptr, kCFNumberIntType, &i);
  // A number made from an int reports the sized SInt32 type and compares equal to the SInt32
  // number.
  EXPECT_EQ(CFNumberGetType(m), kCFNumberSInt32Type) << "stored under its sized kind";
  EXPECT_TRUE(CFEqual(n, m));
  CFRelease(n);
  CFRelease(m);
}

TEST(CoreFoundation, StringsMeasureAndConvertLikeThePlatform) {
  struct Case {
    const char* utf8;
    CFIndex length;  // UTF-16 units
    bool ascii;
  };
  // Lengths are counted in UTF-16 units: the two-byte sequence in the third case is one unit, so
  // that string has four; the four-byte sequence is a character above U+FFFF and takes two units.
  const Case cases[] = {{"", 0, true}, {"abc", 3, true}, {"caf\xc3\xa9", 4, false},
                        {"\xf0\x9d\x84\x9e", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    CFStringRef s = Str(c.utf8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), c.length);
    char exact[64];
    size_t bytes = std::strlen(c.utf8);
    // A buffer of the byte length plus one holds the text and its terminator exactly; one byte
    // less must fail.
    EXPECT_TRUE(CFStringGetCString(s, exact, CFIndex(bytes + 1), kCFStringEncodingUTF8));
    EXPECT_STREQ(exact, c.utf8);
    EXPECT_FALSE(CFStringGetCString(s, exact, CFIndex(bytes), kCFStringEncodingUTF8))
        << "no room for the terminator";
    // ASCII conversion succeeds only for strings with no byte above 0x7F.
    EXPECT_EQ(CFStringGetCString(s, exact, sizeof exact, kCFStringEncodingASCII), c.ascii);
    // A direct pointer to the characters is expected exactly for the ASCII cases.
    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8) != nullptr, c.ascii);
    CFRelease(s);
  }
  // A byte of 0xFF never appears in UTF-8, and 0xC3 starts a two-byte sequence that has no second
  // byte here.
  EXPECT_EQ(Str("\xff"), nullptr) << "invalid UTF-8";
  EXPECT_EQ(Str("\xc3"), nullptr) << "truncated sequence";
  // The Latin-1 byte 0xE9 is one character; read back as UTF-8 it becomes two bytes, while its
  // character code at index 3 stays 0xE9.
  CFStringRef latin = CFStringCreateWithCString(nullptr, "caf\xe9", kCFStringEncodingISOLatin1);
  EXPECT_EQ(Text(latin), "caf\xc3\xa9");
  EXPECT_EQ(CFStringGetCharacterAtIndex(latin, 3), 0xE9);
  CFRelease(latin);
  // Ignoring case, "abc" against "abd" differs at the third letter, and c comes before d.
  EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABD"), kCFCompareCaseInsensitive),
            kCFCompareLessThan);
}

TEST(CoreFoundation, PropertyListReaderAcceptsXmlPlistsAndRefusesBrokenOnes) {
  const CFIndex before = AppleCFLiveObjectCount();
  // The helper releases its input data, and the caller owns the result, which may be null.
  auto parse = [](const char* xml) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml), CFIndex(std::strlen(xml)));
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    return list;
  };
  // The document covers a comment, a named entity and a hex character reference, spaces around an
  // integer, and empty string, dict and array elements.
  const char* good =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "  <!-- a comment --><key>name</key><string>A &amp; B &#x263A;</string>\n"
      "  <key>count</key><integer> -42 </integer>\n"
      "  <key>rate</key><real>44100.5</real>\n"
      "  <key>on</key><true/><key>off</key><false/>\n"
      "  <key>blob</key><data>AAEC/w==</data>\n"
      "  <key>list</key><array><string/><dict/><array/></array>\n"
      "</dict></plist>\n";
  CFPropertyListRef list = parse(good);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CFGetTypeID(list), CFDictionaryGetTypeID());
  auto dict = CFDictionaryRef(list);
  // The numeric reference comes out as its three-byte UTF-8 form.
  EXPECT_EQ(Text(CFStringRef(CFDictionaryGetValue(dict, CFSTR("name")))), "A & B \xe2\x98\xba");
  SInt64 count = 0;
  CFNumberGetValue(CFNumberRef(CFDictionaryGetValue(dict, CFSTR("count"))), kCFNumberSInt64Type, &count);
  EXPECT_EQ(count, -42);
  double rate = 0;
  CFNumberGetValue(CFNumberRef(CFDictionaryGetValue(dict, CFSTR("rate"))), kCFNumberFloat64Type, &rate);
  EXPECT_EQ(rate, 44100.5);
  EXPECT_TRUE(CFBooleanGetValue(CFBooleanRef(CFDictionaryGetValue(dict, CFSTR("on")))));
  EXPECT_FALSE(CFBooleanGetValue(CFBooleanRef(CFDictionaryGetValue(dict, CFSTR("off")))));
  auto blob = CFDataRef(CFDictionaryGetValue(dict, CFSTR("blob")));
  // The data element holds base64 text; the test checks that it yields four bytes and the value of
  // the last one.
  ASSERT_EQ(CFDataGetLength(blob), 4);
  EXPECT_EQ(CFDataGetBytePtr(blob)[3], 0xFF);
  auto array = CFArrayRef(CFDictionaryGetValue(dict, CFSTR("list")));
  ASSERT_EQ(CFArrayGetCount(array), 3);
  EXPECT_EQ(CFStringGetLength(CFStringRef(CFArrayGetValueAtIndex(array, 0))), 0);
  EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(array, 2)), CFArrayGetTypeID());
  const void* keys[7];
  // A null values array asks only for the keys; the first and last keys show that all seven kept
  // document order.
  CFDictionaryGetKeysAndValues(dict, keys, nullptr);
  EXPECT_EQ(Text(CFStringRef(keys[0])), "name");
  EXPECT_EQ(Text(CFStringRef(keys[6])), "list");
  // Releasing the root releases everything nested in it.
  CFRelease(list);

  const char* broken[] = {
      "<plist><dict><key>a</key></dict></plist>",             // key without value
      "<plist><dict><key>a</key><string>x</string></plist>",  // unclosed dict
      "<plist><integer>12x</integer></plist>",                // not a number
      "<plist><date>2020-01-01T00:00:00Z</date></plist>",     // unsupported element
      "<plist><string>a &bogus; b</string></plist>",          // unknown entity
      "",
  };
  // Each broken document, the empty one included, must produce no object at all.
  for (const char* xml : broken) EXPECT_EQ(parse(xml), nullptr) << xml;
  // Objects built before the error is found must be freed, or the count would rise.
  EXPECT_EQ(AppleCFLiveObjectCount(), before) << "failed parses free what they built";
}

// Integers: one sign at most, decimal or 0x hex digits only, and a value
// that fits a signed 64-bit number; anything else is refused like any other
// malformed element.
TEST(CoreFoundation, PropertyListReaderReadsIntegersWithinSigned64BitsOnly) {
  const CFIndex before = AppleCFLiveObjectCount();
  struct Case {
    const char* text;
    bool accepted;
    SInt64 value;
  };
  // A "0x" prefix comes after any sign, as in "-0x8000000000000000". The limits are exact
  // boundaries: each value one past INT64_MAX or INT64_MIN is refused, and so are values that fit
  // only as unsigned 64-bit numbers.
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"+7", true, 7},
      {" 42\n", true, 42},
      {"0x1F", true, 31},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"0x7fffffffffffffff", true, INT64_MAX},
      {"-0x8000000000000000", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551615", false, 0},
      {"18446744073709551616", false, 0},
      {"123456789012345678901234567890", false, 0},
      {"0x8000000000000000", false, 0},
      {"0xFFFFFFFFFFFFFFFF", false, 0},
      {"--5", false, 0},
      {"+-5", false, 0},
      {"-+5", false, 0},
      {"++5", false, 0},
      {"- 5", false, 0},
      {"-", false, 0},
      {"0x", false, 0},
      {"0x-5", false, 0},
      {"0xg", false, 0},
      {"1 2", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<plist><integer>") + c.text + "</integer></plist>";
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size()));
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (!c.accepted) {
      EXPECT_EQ(list, nullptr) << c.text;
      // A list that was wrongly accepted is still released, so the final leak check stays
      // meaningful.
      if (list) CFRelease(list);
      continue;
    }
    ASSERT_NE(list, nullptr) << c.text;
    ASSERT_EQ(CFGetTypeID(list), CFNumberGetTypeID()) << c.text;
    // The value starts at 1, not 0, so a read that never writes is caught in the zero cases.
    SInt64 value = 1;
    EXPECT_TRUE(CFNumberGetValue(CFNumberRef(list), kCFNumberSInt64Type, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    CFRelease(list);
  }
  EXPECT_EQ(AppleCFLiveObjectCount(), before);
}

// Nesting is read as deep as a real list goes and refused, with a reason on
// stderr, long before it would exhaust the stack.
TEST(CoreFoundation, PropertyListReaderRefusesNestingBeyondItsLimit) {
  const CFIndex before = AppleCFLiveObjectCount();
  // 500 levels fit under the 512-level limit named in the message; 100000 goes far beyond it.
  for (const int depth : {500, 100000}) {
    SCOPED_TRACE(depth);
    std::string xml = "<plist>";
    // Even levels open an array and odd levels open a dict with key "k", so both kinds of
    // container count towards the depth; the closing loop matches them in reverse.
    for (int i = 0; i < depth; ++i) xml += i % 2 ? "<dict><key>k</key>" : "<array>";
    xml += "<true/>";
    for (int i = depth - 1; i >= 0; --i) xml += i % 2 ? "</dict>" : "</array>";
    xml += "</plist>";
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size()));
    // Stderr is captured to check that the reason is printed only when the limit is exceeded.
    testing::internal::CaptureStderr();
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    CFRelease(data);
    if (depth == 500) {
      EXPECT_NE(list, nullptr);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(err, "CoreFoundation: CFPropertyListCreateWithData: refused: arrays and dictionaries "
                     "nest deeper than 512 levels\n");
    }
    if (list) CFRelease(list);
  }
  EXPECT_EQ(AppleCFLiveObjectCount(), before);
}

TEST(CoreFoundation, FileURLsKeepPathsAndAnswerTheirForms) {
  // The path has a space, a double slash and a trailing slash, which test collapsing,
  // percent-encoding and the directory flag.
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/a b//x.component/"),
                                               kCFURLPOSIXPathStyle, true);
  char path[64];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
  EXPECT_STREQ(path, "/tmp/a b/x.component");
  // "/tmp/a b/x.component" is 20 characters, so a 20-byte buffer has no room for the terminator.
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), 20))
      << "20 bytes leave no room for the terminator";
  CFStringRef fs = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
  EXPECT_EQ(Text(fs), "/tmp/a b/x.component");
  CFRelease(fs);
  // The URL string keeps the trailing slash because the URL was made as a directory, and encodes
  // the space as %20.
  EXPECT_EQ(Text(CFURLGetString(url)), "file:///tmp/a%20b/x.component/");
  CFStringRef last = CFURLCopyLastPathComponent(url);
  EXPECT_EQ(Text(last), "x.component");
  CFRelease(last);
  CFRelease(url);

  // A relative path is resolved against the current directory when the absolute form is asked for.
  CFURLRef relative = CFURLCreateWithFileSystemPath(nullptr, CFSTR("rel"), kCFURLPOSIXPathStyle, false);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The extra bytes leave room for the "/rel" suffix after a working directory that may be close
  // to PATH_MAX.
  char got[PATH_MAX + 8];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(relative, true, reinterpret_cast<UInt8*>(got), sizeof got));
  EXPECT_EQ(std::string(got), std::string(cwd) + "/rel");
  CFRelease(relative);
}

TEST(CoreFoundation, MainBundleOfAPlainExecutableIsItsFolderWithoutIdentifier) {
  CFBundleRef main = CFBundleGetMainBundle();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(CFBundleGetIdentifier(main), nullptr);
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe);
  // The file name is cut off to leave the folder, and realpath makes it canonical so that it
  // compares equal to the bundle path.
  folder.resize(folder.rfind('/'));
  CFURLRef url = CFBundleCopyBundleURL(main);
  char path[PATH_MAX];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
  char real[PATH_MAX];
  ASSERT_NE(realpath(folder.c_str(), real), nullptr);
  EXPECT_STREQ(path, real);
  CFRelease(url);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.example.not.loaded")), nullptr);
}

// Run as a copy of this program inside Host.app/Contents/MacOS: the main bundle is Host.app.
TEST(CoreFoundation, MainBundleOfABundledExecutableIsThatBundle) {
  // When the variable is set, this run is the bundled copy; the variable holds the path that copy
  // expects as its main bundle.
  if (const char* expected = getenv("APPLE_TEST_EXPECT_MAIN_BUNDLE")) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(Text(CFBundleGetIdentifier(main)), "org.example.host");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.example.host")), main);
    CFURLRef url = CFBundleCopyBundleURL(main);
    char path[PATH_MAX];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
    EXPECT_STREQ(path, expected);
    CFRelease(url);
    return;
  }
  // The parent run builds a temporary Host.app holding a copy of this program and an Info.plist
  // that gives its identifier, then runs the copy on this test alone.
  char pattern[] = "/tmp/apple-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string app = std::string(pattern) + "/Host.app";
  const std::string macos = app + "/Contents/MacOS";
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Paths are put in single quotes for the shell; the mkdtemp pattern and the fixed names contain
  // no quotes.
  ASSERT_EQ(std::system(("mkdir -p '" + macos + "' && cp '" + self + "' '" + macos + "/host'").c_str()), 0);
  FILE* plist = std::fopen((app + "/Contents/Info.plist").c_str(), "w");
  ASSERT_NE(plist, nullptr);
  std::fputs("<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
             "<string>org.example.host</string></dict></plist>\n", plist);
  std::fclose(plist);
  const std::string run = "APPLE_TEST_EXPECT_MAIN_BUNDLE='" + app + "' '" + macos +
                          "/host' --gtest_filter=CoreFoundation.MainBundleOfABundledExecutableIsThatBundle"
                          " > /dev/null";
  // The copy's output is discarded, so only its exit status reports failures.
  EXPECT_EQ(std::system(run.c_str()), 0) << "the bundled copy failed its checks";
  // The temporary tree is removed whatever the copy's result, but an earlier ASSERT failure
  // returns before this line and leaves the tree behind.
  std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

TEST(CoreServices, GestaltReportsTheSimulatedSystem) {
  struct Case {
    const char* env;  // nullptr: unset
    SInt32 sysv, major, minor;
  };
  // With the variable unset, the default is 10.11. The system version packs major 10 as 0x10, then
  // the minor and bugfix numbers as one hex digit each: 10.5.8 gives 0x1058, and 10.13.6 gives
  // 0x10D6.
  const Case cases[] = {{nullptr, 0x10B0, 10, 11}, {"10.4", 0x1040, 10, 4},
                        {"10.5.8", 0x1058, 10, 5}, {"10.13.6", 0x10D6, 10, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "unset");
    if (c.env) setenv("APPLE_SYSTEM_VERSION", c.env, 1);
    else unsetenv("APPLE_SYSTEM_VERSION");
    SInt32 v = 0;
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &v), noErr);
    EXPECT_EQ(v, c.sysv);
    EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, &v), noErr);
    EXPECT_EQ(v, c.major);
    EXPECT_EQ(Gestalt(gestaltSystemVersionMinor, &v), noErr);
    EXPECT_EQ(v, c.minor);
  }
  // The variable is cleared so that later tests see the default version.
  unsetenv("APPLE_SYSTEM_VERSION");
  SInt32 v;
  EXPECT_EQ(Gestalt(0x3F3F3F3F, &v), gestaltUndefSelectorErr);
}

}  // namespace
