// The plug-in file itself: what it exports, and that a copy loaded from any
// directory works through its three exports and finds its files (the crash
// report, datasource.json) beside itself.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/plugin_log.h"
#include "platform/plugin_module.h"
#include "plugin/router.h"
#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

namespace fs = std::filesystem;

using EntryPointFn = bool (*)(int);
using ApiVersionFn = int (*)();
using ProcessRequestFn = bool (*)(EXTENSION_CONTROL_BLOCK*);

// The names of the symbols that the ELF file at |path| defines in its
// dynamic symbol table (global and weak ones; undefined references left out).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  const std::string image = ReadFileBytes(path);
  std::set<std::string> names;
  // The size is checked first because the copy below reads a whole header from the image.
  if (image.size() < sizeof(Elf64_Ehdr)) {
    ADD_FAILURE() << "not an ELF file: " << path;
    // The empty set returned here also fails the caller's comparison, so a bad file cannot pass as
    // one with the right exports.
    return names;
  }
  Elf64_Ehdr header;
  // Structures are copied out of the image rather than read through a cast pointer, since their
  // offsets in the string promise no alignment.
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << "not a 64-bit ELF file: " << path;
    return names;
  }
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    // The step between section headers is the one the file states, not the size of the local
    // structure.
    std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof(s));
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section that holds its names.
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + symbols.sh_offset + k * sizeof(Elf64_Sym), sizeof(symbol));
      const int binding = ELF64_ST_BIND(symbol.st_info);
      // This also drops entry 0, the reserved null symbol, which is undefined.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      // st_name is an offset into the string section, where each name ends with a zero byte.
      names.insert(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

// A copy of the plug-in file in a directory of its own, loaded with dlopen.
class LoadedCopy {
 public:
  // An EXPECT cannot stop a constructor, so after a failed load the object exists with a null
  // handle. Symbol then gives null, and the tests assert on the pointers before they call them.
  explicit LoadedCopy(const std::string& directory) {
    fs::create_directories(directory);
    path_ = directory + "/RegionFilesExtender.so";
    // The loader recognises a file it has already loaded, so only a separate copy becomes a
    // separate module with its own globals and its own directory.
    fs::copy_file(RFE_PLUGIN_FILE, path_, fs::copy_options::overwrite_existing);
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // the module's symbols out of the global lookup that a test below relies on.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
  }
  ~LoadedCopy() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // A second owner of the handle would close it twice.
  LoadedCopy(const LoadedCopy&) = delete;
  LoadedCopy& operator=(const LoadedCopy&) = delete;

  // The null check matters: on common POSIX systems RTLD_DEFAULT is itself a null handle, so dlsym
  // would search the test program instead and could return its own linked-in function.
  void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  ProcessRequestFn ProcessRequest() const {
    return reinterpret_cast<ProcessRequestFn>(Symbol("ovProcessRequest"));
  }

 private:
  std::string path_;
  void* handle_ = nullptr;
};

TEST(Module, DynamicSymbolTableDefinesExactlyTheThreeExports) {
  // Sets are compared whole, so an extra visible symbol fails just as a missing export does.
  EXPECT_EQ(DefinedDynamicSymbols(RFE_PLUGIN_FILE),
            (std::set<std::string>{"ovEntryPoint", "ovGetApiVersion", "ovProcessRequest"}));
}

TEST(Module, CopyAnswersThroughItsExportsAndHidesItsInnerNames) {
  ResetTestHost();
  TempDir dir;
  // Declared after the directory, so it is destroyed first and the module is unloaded before its
  // file goes. Pointers taken from it are valid only while it lives.
  LoadedCopy plugin(dir.path() + "/plugin");

  auto entry = reinterpret_cast<EntryPointFn>(plugin.Symbol("ovEntryPoint"));
  auto version = reinterpret_cast<ApiVersionFn>(plugin.Symbol("ovGetApiVersion"));
  ProcessRequestFn process = plugin.ProcessRequest();
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(version, nullptr);
  ASSERT_NE(process, nullptr);

  EXPECT_EQ(version(), 1);
  EXPECT_TRUE(entry(1));
  // The copy writes its log lines through this process's host functions.
  EXPECT_EQ(HostLogLines(), (std::vector<std::string>{"RegionFilesExtender\xA3\xBAovEntryPoint\n",
                                                      "RegionFilesExtender\xA3\xBAInitApplication\n"}));

  // The project directory has no Regions.json, which the get answers with the empty catalogue
  // rather than an error.
  dir.MakeDir("depot/P1");
  SetHostDepot("D1", dir.path() + "/depot");
  TestRequest get("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  EXPECT_TRUE(process(get.block()));
  EXPECT_TRUE(IsJsonAnswer(get, kEmptyCatalogue));

  // Inner functions and data of the plug-in: exported by this test program,
  // which links the same code (so the names are right), absent from the module.
  struct Inner {
    const char* name;
    const void* address;
  };
  const Inner inner[] = {
      {"_ZN3rfe12RouteRequestEP24_EXTENSION_CONTROL_BLOCKPi", reinterpret_cast<const void*>(&RouteRequest)},
      {"_ZN3rfe9PluginLogEPKc", reinterpret_cast<const void*>(&PluginLog)},
      {"g_hPluginModule", &g_hPluginModule},
      {"_ZN3rfe13g_RegionsLockE", &g_RegionsLock},
  };
  for (const Inner& symbol : inner) {
    SCOPED_TRACE(symbol.name);
    // This proves the spelling of the mangled name. Without it a misspelt name would also give
    // null in the next check and pass unnoticed.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, symbol.name), symbol.address);
    EXPECT_EQ(plugin.Symbol(symbol.name), nullptr);
  }
}

// Each copy gets a datasource.json naming a different publish directory, and a file list that
// carries the copy's own name. An answer built from the other copy's settings or files would
// therefore differ.
TEST(Module, EachCopyReadsTheDatasourceBesideItself) {
  ResetTestHost();
  TempDir dir;
  const char* publish[] = {"pubA", "pubB"};
  const char* copies[] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    dir.WriteFile(std::string(copies[i]) + "/datasource.json",
                  std::string(R"({"depots":{"publish":")") + publish[i] + R"("}})");
    // The directory is lower case although the request below asks for P1, because the router
    // lower-cases what follows the family name.
    dir.WriteFile(std::string(copies[i]) + "/" + publish[i] + "/p1/KWQZPData/OrvelQZPFiles.json",
                  std::string(R"({"copy":")") + copies[i] + R"("})");
  }
  LoadedCopy first(dir.path() + "/a");
  LoadedCopy second(dir.path() + "/b");
  ASSERT_NE(first.ProcessRequest(), nullptr);
  ASSERT_NE(second.ProcessRequest(), nullptr);
  // Equal addresses would mean that the loader had returned one module twice, and the rest would
  // prove nothing.
  ASSERT_NE(first.ProcessRequest(), second.ProcessRequest()) << "the two copies must be two modules";

  const LoadedCopy* loaded[] = {&first, &second};
  // Both modules stay loaded throughout, so state shared between them would show in the answers.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(copies[i]);
    TestRequest list("/orvel.ovx/delivery/projfiles/list/P1");
    EXPECT_TRUE(loaded[i]->ProcessRequest()(list.block()));
    const std::string data_dir = dir.path() + "/" + copies[i] + "/" + publish[i] + "/p1/KWQZPData/";
    // For the first copy the answer is {"copy":"a","ProjPath":"..."}, with a path that ends in
    // /a/pubA/p1/KWQZPData/ and keeps its closing slash.
    EXPECT_TRUE(IsJsonAnswer(list, std::string(R"({"copy":")") + copies[i] + R"(","ProjPath":")" + data_dir + "\"}"));
  }
}

// An exception raised inside a host callback, through the real module: the
// crash report and the dump land in the log directory beside the copy.
TEST(Module, CrashReportAndDumpAreWrittenBesideTheCopy) {
  ResetTestHost();
  SetHostTime(2026, 11, 5, 23, 59, 7);
  TempDir dir;
  // The log directory has to be there beforehand, as the plug-in does not create it.
  dir.MakeDir("plugin/log");
  LoadedCopy plugin(dir.path() + "/plugin");
  ASSERT_NE(plugin.ProcessRequest(), nullptr);

  TestRequest request("/cmd.ovx/delivery/regions/get", "depot=D1&prjCode=P1");
  bool thrown = false;
  request.on_callback = [&thrown](HostEvent::Kind kind) {
    if (kind == HostEvent::kHeader && !thrown) {
      thrown = true;
      throw std::runtime_error("raised by the host");
    }
  };
  EXPECT_TRUE(plugin.ProcessRequest()(request.block()));
  // The throw comes at the first header, before anything is recorded, so only the header, body and
  // finish of the 500 answer remain.
  ASSERT_EQ(request.events().size(), 3u);
  EXPECT_EQ(request.events()[0].status, "500 Internal Server Error");
  EXPECT_EQ(request.events()[1].text, "<H1>RegionFilesExtender Exception Error!!!</H1>");
  EXPECT_TRUE(request.Finished());

  const std::vector<std::string> entries = DirectoryEntries(dir.path() + "/plugin/log");
  ASSERT_EQ(entries.size(), 2u);
  const std::regex report_name("RegionFilesExtender11_5 235907_[0-9a-f]+\\.log");
  int reports = 0, dumps = 0;
  for (const std::string& name : entries) {
    // The host time set above gives 11_5 235907. Whatever does not match this name is taken for
    // the dump and must then hold the exception's message.
    if (std::regex_match(name, report_name)) {
      ++reports;
      // The depot is unknown: the get was sending its path failure (30202).
      const std::string report = ReadFileBytes(dir.path() + "/plugin/log/" + name);
      // Only the first line is compared, since the second holds addresses that change between
      // runs. Without a newline, find gives npos, npos + 1 wraps to 0, and the empty text fails
      // the comparison.
      EXPECT_EQ(report.substr(0, report.find('\n') + 1), Cp("TransData异常错误，错误位置: 30202\r\n"));
    } else {
      ++dumps;  // the foundation library's dump, named as it likes
      EXPECT_NE(ReadFileBytes(dir.path() + "/plugin/log/" + name).find("raised by the host"), std::string::npos);
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(dumps, 1);
}

TEST(Module, WithoutLogDirectoryTheCopyStillAnswers500AndWritesNothing) {
  ResetTestHost();
  TempDir dir;
  LoadedCopy plugin(dir.path() + "/plugin");
  ASSERT_NE(plugin.ProcessRequest(), nullptr);
  TestRequest request("/cmd.ovx/delivery/regions/get", "depot=D1&prjCode=P1");
  bool thrown = false;
  request.on_callback = [&thrown](HostEvent::Kind) {
    // The first callback of whatever kind throws, and the later ones, which carry the 500 answer,
    // succeed.
    if (!thrown) {
      thrown = true;
      throw 42;  // not even a std::exception
    }
  };
  EXPECT_TRUE(plugin.ProcessRequest()(request.block()));
  ASSERT_EQ(request.events().size(), 3u);
  EXPECT_EQ(request.events()[0].status, "500 Internal Server Error");
  EXPECT_TRUE(request.Finished());
  // The plug-in file alone remains: no log directory was made, and neither report nor dump landed
  // beside it.
  EXPECT_EQ(DirectoryEntries(dir.path() + "/plugin"), std::vector<std::string>{"RegionFilesExtender.so"});
}

}  // namespace

}  // namespace rfe
