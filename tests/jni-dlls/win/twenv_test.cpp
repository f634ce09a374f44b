// twenv.dll's natives called as a JVM calls them, through a small stand-in
// for the JNI function table: what the Windows environment layer does with
// empty values, missing variables, non-ASCII text and positions.
#include <windows.h>

#include <gtest/gtest.h>
#include <jni.h>

#include <deque>
#include <string>

namespace {

// ---- the stand-in JNI environment ------------------------------------------
// Java strings are held as modified UTF-8; a thrown exception is recorded.
struct FakeString {
  // The text of one Java string, kept as modified UTF-8; every jstring or jclass handed to the
  // natives is the address of one of these, which text() casts back.
  std::string utf;
};
struct FakeVm {
  // A deque rather than a vector because push_back on a deque never moves the elements it already
  // holds, so every jstring handed out earlier stays a valid pointer while the natives create
  // more.
  std::deque<FakeString> strings;
  // Set by the last ThrowNew and kept until the next one; pending stays true until exceptionClear
  // runs or vm is replaced.
  std::string thrownClass, thrownMessage;
  bool pending = false;
};
// The table's functions ignore the JNIEnv they are passed and all work on this one global, so its
// state is shared by every call within a test.
FakeVm vm;

// Stores the text and returns the address of the stored copy; nothing is freed until vm is
// replaced, and that replacement makes every earlier jstring dangle.
jstring javaString(const std::string& utf) {
  vm.strings.push_back(FakeString{utf});
  return reinterpret_cast<jstring>(&vm.strings.back());
}
const std::string& text(jstring s) { return reinterpret_cast<FakeString*>(s)->utf; }

// A class is stored the same way as a string holding its name, so throwNew can read the name back
// with text(); a FindClass of java/lang/NullPointerException followed by ThrowNew leaves exactly
// that name in thrownClass.
jclass JNICALL findClass(JNIEnv*, const char* name) {
  return reinterpret_cast<jclass>(javaString(name));
}
// Records the exception instead of unwinding and returns 0, the JNI success value; the tests read
// vm after the native has returned.
jint JNICALL throwNew(JNIEnv*, jclass cls, const char* msg) {
  vm.thrownClass = text(reinterpret_cast<jstring>(cls));
  vm.thrownMessage = msg;
  vm.pending = true;
  return 0;
}
jboolean JNICALL exceptionCheck(JNIEnv*) { return vm.pending ? JNI_TRUE : JNI_FALSE; }
void JNICALL exceptionClear(JNIEnv*) { vm.pending = false; }
void JNICALL deleteLocalRef(JNIEnv*, jobject) {}
// Counts the bytes that lack the 10xxxxxx continuation pattern; for C3 A9 E2 82 AC only C3 and E2
// count, giving 2.
jsize JNICALL getStringLength(JNIEnv*, jstring s) {
  jsize units = 0;  // one UTF-16 unit per sequence of modified UTF-8
  for (unsigned char c : text(s)) units += (c & 0xC0) != 0x80;
  return units;
}
// Ignores the start and length arguments and copies every byte plus the terminating zero, so buf
// must hold text(s).size() + 1 bytes.
void JNICALL getStringUTFRegion(JNIEnv*, jstring s, jsize, jsize, char* buf) {
  memcpy(buf, text(s).c_str(), text(s).size() + 1);  // only whole strings are asked for
}
// Returns a pointer into the stored string, which stays valid until vm is replaced; the matching
// release therefore has nothing to free.
const char* JNICALL getStringUTFChars(JNIEnv*, jstring s, jboolean*) { return text(s).c_str(); }
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char*) {}
jstring JNICALL newStringUTF(JNIEnv*, const char* utf) { return javaString(utf); }

// Value-initialised, so every entry not assigned below is a null pointer.
JNINativeInterface_ functionTable() {
  JNINativeInterface_ t{};
  t.FindClass = findClass;
  t.ThrowNew = throwNew;
  t.ExceptionCheck = exceptionCheck;
  t.ExceptionClear = exceptionClear;
  t.DeleteLocalRef = deleteLocalRef;
  t.GetStringLength = getStringLength;
  t.GetStringUTFRegion = getStringUTFRegion;
  t.GetStringUTFChars = getStringUTFChars;
  t.ReleaseStringUTFChars = releaseStringUTFChars;
  t.NewStringUTF = newStringUTF;
  return t;
}

// ---- the natives, resolved from the DLL ------------------------------------
using GetenvFn = jstring(JNICALL*)(JNIEnv*, jclass, jstring);
using PutenvFn = void(JNICALL*)(JNIEnv*, jclass, jstring);
using IndexFn = jstring(JNICALL*)(JNIEnv*, jclass, jint);

// Loads the DLL once for the suite and resolves the three natives by name; each test then gets a
// fresh vm and a JNIEnv pointing at the fixture's own table.
class TwenvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dll_ = LoadLibraryA("twenv.dll");
    ASSERT_NE(dll_, nullptr) << GetLastError();
    // Casting through void* turns the FARPROC into the native's signature; a name the DLL does not
    // export gives null, which the check below reports.
    getenv_ = reinterpret_cast<GetenvFn>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "Java_tarnwick_servlet_Env_globalGetenv")));
    putenv_ = reinterpret_cast<PutenvFn>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "Java_tarnwick_servlet_Env_globalPutenv")));
    index_ = reinterpret_cast<IndexFn>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "Java_tarnwick_servlet_Env_getenvIndex")));
    ASSERT_TRUE(getenv_ && putenv_ && index_);
  }

  void SetUp() override {
    // Reset first, so no string or pending exception carries over from an earlier test.
    vm = FakeVm{};
    table_ = functionTable();
    // table_ is a member, so this pointer stays valid for the whole test.
    env_.functions = &table_;
  }

  // The value of a variable through the native; "<null>" when it gave null.
  std::string get(const std::string& name) {
    jstring v = getenv_(&env_, nullptr, javaString(name));
    return v != nullptr ? text(v) : "<null>";
  }
  void put(const std::string& assignment) { putenv_(&env_, nullptr, javaString(assignment)); }
  jstring at(jint i) { return index_(&env_, nullptr, i); }

  // Shared by all tests of the suite and set only in SetUpTestSuite; the DLL is never freed.
  static HMODULE dll_;
  static GetenvFn getenv_;
  static PutenvFn putenv_;
  static IndexFn index_;
  JNINativeInterface_ table_;
  JNIEnv env_;
};
HMODULE TwenvTest::dll_;
GetenvFn TwenvTest::getenv_;
PutenvFn TwenvTest::putenv_;
IndexFn TwenvTest::index_;

TEST_F(TwenvTest, PutThenGet) {
  struct Case {
    const char* assignment;
    const char* name;
    const char* value;
  };
  // Rows run in order against one process environment, so the second row replaces the value that
  // the first one set.
  const Case cases[] = {
      {"TW_A=1", "TW_A", "1"},
      {"TW_A=2", "TW_A", "2"},                                        // replaces
      {"TW_EMPTY=", "TW_EMPTY", ""},                                  // empty, not removed
      {"TW_EQ=a=b", "TW_EQ", "a=b"},                                  // first '=' splits
      {"TW_U=\xC3\xA9\xE2\x82\xAC", "TW_U", "\xC3\xA9\xE2\x82\xAC"},  // é€ round trip
  };
  for (const Case& c : cases) {
    put(c.assignment);
    // vm is not reset between rows, so a row that threw would leave pending set for every later
    // row as well.
    EXPECT_FALSE(vm.pending) << c.assignment << ": " << vm.thrownMessage;
    EXPECT_EQ(get(c.name), c.value) << c.assignment;
  }
  // The system's own view agrees (children and the JVM read this one).
  wchar_t w[8] = {};
  // The return value is the length without the terminator: é and € are one UTF-16 unit each, so 2,
  // which shows the UTF-8 text was stored as wide characters.
  EXPECT_EQ(GetEnvironmentVariableW(L"TW_U", w, 8), 2u);
  EXPECT_EQ(std::wstring(w), L"\u00e9\u20ac");
}

// A name never set gives a null jstring, which get turns into "<null>", unlike the "" of TW_EMPTY.
TEST_F(TwenvTest, MissingVariableIsNull) { EXPECT_EQ(get("TW_NEVER_SET_XYZ"), "<null>"); }

TEST_F(TwenvTest, Errors) {
  put("TW_KEEP=yes");
  // An assignment without '=' throws and leaves the earlier value of TW_KEEP untouched, as the get
  // below checks.
  put("TW_KEEP");
  EXPECT_EQ(vm.thrownClass, "java/lang/IllegalArgumentException");
  EXPECT_EQ(vm.thrownMessage, "no '=' in putenv String");
  EXPECT_EQ(get("TW_KEEP"), "yes");

  // Replaced so the next checks see only the exception for the null name; jstrings made before
  // this now dangle.
  vm = FakeVm{};
  EXPECT_EQ(getenv_(&env_, nullptr, nullptr), nullptr);
  EXPECT_EQ(vm.thrownClass, "java/lang/NullPointerException");
  EXPECT_EQ(vm.thrownMessage, "null name");
}

TEST_F(TwenvTest, EntriesByPosition) {
  put("TW_LISTED=here");
  jint n = 0;
  bool listed = false;
  // Asks for positions from 0 upward until the native gives null, so n ends as the number of
  // entries.
  for (jstring e; (e = at(n)) != nullptr; ++n) {
    EXPECT_NE(text(e).find('='), std::string::npos) << text(e);
    EXPECT_NE(text(e)[0], '=') << "drive bookkeeping entry listed: " << text(e);
    listed = listed || text(e) == "TW_LISTED=here";
  }
  EXPECT_TRUE(listed);
  EXPECT_GT(n, 1);
  // Both the first position past the end and a negative position give null rather than throwing.
  EXPECT_EQ(at(n), nullptr);
  EXPECT_EQ(at(-1), nullptr);
}

}  // namespace
