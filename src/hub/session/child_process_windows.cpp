// Child processes on Windows: CreateProcessW with the arguments quoted by the CommandLineToArgvW
// rules, standard output and standard error into one pipe, and a job object that holds the child
// and everything it starts, so that the time limit ends the whole tree.
#include <windows.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "src/base/thread.h"
#include "src/hub/session/child_process.h"
#include "src/os/handle_windows.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"
#include "src/os/command_line.h"

namespace hub::session {
namespace {

// The output a run keeps: past kOutputHigh bytes, the oldest are dropped down to kOutputKeep.
constexpr size_t kOutputHigh = 8 << 20;  // bytes
constexpr size_t kOutputKeep = 4 << 20;  // bytes

using os::Handle;

std::string lastErrorText() { return os::errorText(static_cast<int>(GetLastError())); }

// An inheritable pipe: the child's end inheritable, ours not.
bool makePipe(Handle& read, Handle& write, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read.put(), write.put(), &sa, 0)) return false;
  return SetHandleInformation(childReads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

base::Result<std::string> lookPath(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  std::wstring name = os::widen(program);
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      return os::narrow(buf);
    }
    buf.resize(n);
  }
  return base::Error(fmt::format("cannot start \"{}\": no program of that name on the search path (PATH)", program));
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::optional<std::string>& stdinText, std::chrono::milliseconds limit) {
  ChildRun run;
  if (program.empty()) {
    run.err = base::Error("no program is set");
    return run;
  }
  base::Result<std::string> path = lookPath(program);
  if (!path.ok()) {
    run.err = path.error();
    return run;
  }
  Handle outRead, outWrite, inRead, inWrite;
  if (!makePipe(outRead, outWrite, false)) {
    run.err = base::Error("pipe: " + lastErrorText());
    return run;
  }
  if (stdinText) {
    if (!makePipe(inRead, inWrite, true)) {
      run.err = base::Error("pipe: " + lastErrorText());
      return run;
    }
  } else {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    *inRead.put() = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  }

  // Only the three standard handles are inherited, none of the hub's sockets or files.
  HANDLE inherit[2] = {inRead.get(), outWrite.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<char[]> attrBuf(new char[size]);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.get());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr)) {
    run.err = base::Error(fmt::format("cannot start \"{}\": {}", *path, lastErrorText()));
    return run;
  }
  struct AttrsEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsEnd() { DeleteProcThreadAttributeList(a); }
  } attrsEnd{attrs};

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inRead.get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = outWrite.get();
  si.lpAttributeList = attrs;

  std::vector<std::string> words{*path};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring cmd = os::widen(os::commandLine(words));
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION jl{};
  jl.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;  // nothing outlives the run
  if (job.get() != nullptr) SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &jl, sizeof jl);

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(os::widen(*path).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &si.StartupInfo, &pi)) {
    run.err = base::Error(fmt::format("cannot start \"{}\": {}", *path, lastErrorText()));
    return run;
  }
  run.started = true;
  Handle process(pi.hProcess), thread(pi.hThread);
  if (job.get() != nullptr) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  // Our copies of the child's ends: the output ends when the child (and what it started) closes its own.
  outWrite.reset();
  inRead.reset();

  // Without a thread for its input or output the child is ended at once: a child nobody reads
  // could fill its pipe and hang until the time limit.
  auto noThread = [&](const base::Error& err) {
    if (job.get() != nullptr) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    run.err = err.wrap("no thread for the output of " + *path + ": ");
    return run;
  };
  base::Thread writer;
  if (stdinText) {
    base::Result<base::Thread> t = base::startThread([&inWrite, text = *stdinText] {
      std::string_view rest = text;
      while (!rest.empty()) {
        DWORD n = 0;
        if (!WriteFile(inWrite.get(), rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr)) break;
        rest.remove_prefix(n);
      }
      inWrite.reset();
    }, base::kSmallStack);
    if (!t.ok()) return noThread(t.error());
    writer = std::move(*t);
  }
  Handle readerDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  base::Result<base::Thread> reader = base::startThread([&outRead, &run, done = readerDone.get()] {
    std::string buf(65536, '\0');
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(outRead.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) || n == 0) break;
      run.output.append(buf.data(), n);
      if (run.output.size() > kOutputHigh) run.output.erase(0, run.output.size() - kOutputKeep);
    }
    SetEvent(done);
  }, base::kSmallStack);
  if (!reader.ok()) return noThread(reader.error());

  auto deadline = std::chrono::steady_clock::now() + limit;
  DWORD ms = static_cast<DWORD>(std::max<int64_t>(0, limit.count()));
  bool killed = WaitForSingleObject(process.get(), ms) == WAIT_TIMEOUT;
  if (!killed) {
    // The child has exited; its output ends when whatever it started has closed it too, within the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    (void)WaitForSingleObject(readerDone.get(), static_cast<DWORD>(std::max<int64_t>(0, left.count())));
  }
  // Whatever is left of the tree goes now, which also ends the output pipe for the reader.
  if (job.get() != nullptr) TerminateJobObject(job.get(), 1);
  if (killed) TerminateProcess(process.get(), 1);
  reader->join();
  writer.join();  // the child's end is gone with the tree: a blocked write fails
  if (killed) {
    run.err = base::Error("signal: killed");
    return run;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  if (code != 0) run.err = base::Error(fmt::format("exit status {}", code));
  return run;
}

}  // namespace hub::session
