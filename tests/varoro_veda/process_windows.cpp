// The process runner over CreateProcessW. Every process a run starts is held in a Job Object
// that allows no breakaway, so ending the job ends the program and everything it started,
// whatever became of their parents; handles reach the program only through an explicit list.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "process.h"
#include "process_internal.h"
#include "wide_text.h"

namespace varoro {

using namespace process_internal;

namespace {

[[noreturn]] void throw_last_error() {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
}

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (*this)
      ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

// Neither end is inheritable as made; the program's end becomes so only to be named in the
// handle list of its start, which no other start of this process names.
Pipe make_pipe(bool program_reads) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0))
    throw_last_error();
  Pipe pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
  HANDLE program_end = program_reads ? read_end : write_end;
  if (!::SetHandleInformation(program_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    throw_last_error();
  return pipe;
}

// A job whose processes all end when it is closed; breakaway is not allowed.
UniqueHandle make_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job)
    throw_last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    throw_last_error();
  }
  return job;
}

// One argument as the C runtime's parser reads it back: quoted when it holds a space, a tab
// or a quote, or is empty; backslashes doubled where a quote follows them.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty())
    line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// Variable names compare without regard to case on Windows, and the block is sorted so.
std::wstring upper_name(std::wstring_view entry) {
  // "=C:=C:\dir" entries keep the current directory of each drive: their name starts with "=".
  const size_t end = entry.find(L'=', 1);
  std::wstring name(entry.substr(0, end));
  for (wchar_t& c : name)
    c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

std::wstring environment_block(const ProcessOptions& options) {
  std::vector<std::wstring> entries;
  for (const std::string& entry : inherited_environment()) {
    if (!environment_replaces(options, entry))
      entries.push_back(to_wide(entry));
  }
  for (const std::string& entry : environment_changes_in_effect(options))
    entries.push_back(to_wide(entry));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return upper_name(left) < upper_name(right);
  });
  std::wstring block;
  for (const std::wstring& entry : entries)
    block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE>& inherited) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size))
      throw_last_error();
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      throw_last_error();
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() { ::DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

enum class Drained { more, at_end, over_limit };

// Reads one output pipe to its end on a thread of its own, keeping at most `limit` bytes
// (0: no limit), and wakes the supervisor when it stops.
class StreamReader {
 public:
  StreamReader(HANDLE pipe, ByteBuffer& buffer, uint64_t limit, HANDLE wake)
      : pipe_(pipe), buffer_(buffer), limit_(limit), wake_(wake), thread_([this] { read(); }) {}
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() {
    if (thread_.joinable())
      thread_.join();
  }

  Drained state() const { return state_.load(); }
  /// Waits for the pipe's end (every process holding its write end must have ended) and
  /// passes on what stopped the reading, if anything did.
  void join() {
    if (thread_.joinable())
      thread_.join();
    if (failure_) {
      const std::exception_ptr failure = std::exchange(failure_, nullptr);
      std::rethrow_exception(failure);
    }
  }

 private:
  void read() {
    Drained end = Drained::at_end;
    try {
      end = read_to_end();
    } catch (...) {
      failure_ = std::current_exception();
    }
    state_ = end;
    ::SetEvent(wake_);
  }

  Drained read_to_end() {
    for (;;) {
      const size_t room = read_room(buffer_, limit_);
      char beyond;
      char* tail = room > 0 ? buffer_.prepare(room) : &beyond;
      const auto wanted = static_cast<DWORD>(std::min<size_t>(room > 0 ? room : 1, MAXDWORD));
      DWORD got = 0;
      // A closed write end reads as ERROR_BROKEN_PIPE; an empty write as nothing read.
      if (!::ReadFile(pipe_, tail, wanted, &got, nullptr))
        return Drained::at_end;
      if (got > 0 && room == 0)
        return Drained::over_limit;
      buffer_.commit(got);
    }
  }

  HANDLE pipe_;
  ByteBuffer& buffer_;
  uint64_t limit_;
  HANDLE wake_;
  std::atomic<Drained> state_{Drained::more};
  std::exception_ptr failure_;
  std::thread thread_;
};

// The exit status of every process a run ended.
constexpr UINT kEndedStatus = 1;

// Waits until every process of the ended job has exited: ending a job only starts their end,
// and nothing a run started may still write into a sandbox once the run has returned.
void await_empty(HANDLE job) {
  constexpr int kPatienceMs = 10'000;
  for (int waited = 0; waited < kPatienceMs; ++waited) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      return;
    }
    ::Sleep(1);
  }
}

// Waits for the program, its streams and the cancellation event until the program has exited
// and its streams are at end of input or the grace after its exit is over. The time limit,
// cancellation and the output limit end the run until then.
void supervise(HANDLE process, HANDLE job, StreamReader* const (&readers)[2], HANDLE wake,
               const ProcessOptions& options, ProcessResult& result) {
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline = time_after(start, options.timeout);
  Notices notices(options, start);
  std::optional<Clock::time_point> stop_reading;
  bool ended = false;
  bool over_limit_seen[2] = {false, false};
  HANDLE cancel = options.cancel_fd < 0 ? nullptr : LongToHandle(options.cancel_fd);

  const auto streams_open = [&] {
    return readers[0]->state() == Drained::more || readers[1]->state() == Drained::more;
  };
  const auto end_run = [&] {
    ended = true;
    ::TerminateJobObject(job, kEndedStatus);
  };

  for (;;) {
    auto now = Clock::now();
    if (!ended && deadline && now >= *deadline) {
      result.timed_out = true;
      end_run();
    }
    if (stop_reading && (!streams_open() || now >= *stop_reading))
      return;
    notices.give_due(now);

    const std::optional<Clock::time_point> wake_at =
        earliest({ended ? std::nullopt : deadline, notices.next(), stop_reading});
    DWORD timeout = INFINITE;
    if (wake_at) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now);
      timeout = static_cast<DWORD>(std::clamp<int64_t>(wait.count(), 0, INFINITE - 1));
    }
    HANDLE watched[3] = {wake};
    DWORD count = 1;
    if (!stop_reading)
      watched[count++] = process;
    if (cancel != nullptr && !ended)
      watched[count++] = cancel;
    if (::WaitForMultipleObjects(count, watched, FALSE, timeout) == WAIT_FAILED)
      throw_last_error();
    now = Clock::now();
    if (cancel != nullptr && !ended && ::WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0) {
      result.cancelled = true;
      end_run();
    }
    if (!stop_reading && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      stop_reading = now + kExitGrace;
      if (ended)
        ::TerminateJobObject(job, kEndedStatus);
      else
        notices.program_exited(now, streams_open());
    }
    for (const int i : {0, 1}) {
      if (readers[i]->state() != Drained::over_limit || over_limit_seen[i])
        continue;
      over_limit_seen[i] = true;
      if (!ended) {
        result.output_exceeded =
            i == 0 ? OutputStream::standard_output : OutputStream::standard_error;
        end_run();
      }
    }
    if (!streams_open())
      notices.output_closed();
  }
}

}  // namespace

void ByteBuffer::release_front(size_t bytes) {
  // Whole pages only: the first and last may hold bytes still wanted, or another block's.
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const auto page = static_cast<uintptr_t>(system.dwPageSize);
  const auto start = reinterpret_cast<uintptr_t>(data_);
  const auto begin = (start + page - 1) / page * page;
  const auto end = (start + std::min(bytes, size_)) / page * page;
  if (end > begin)
    ::VirtualAlloc(data_ + (begin - start), end - begin, MEM_RESET, PAGE_READWRITE);
}

const std::vector<std::string>& inherited_environment() {
  static const std::vector<std::string> snapshot = [] {
    std::vector<std::string> entries;
    wchar_t* const block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
      const std::wstring_view text(entry);
      entries.push_back(to_utf8(text));
      entry += text.size() + 1;
    }
    if (block != nullptr)
      ::FreeEnvironmentStringsW(block);
    return entries;
  }();
  return snapshot;
}

ProcessResult run_process(const ProcessOptions& options) {
  check_descendant_marker(options);
  // An empty name is no file at all; CreateProcessW would call it a bad parameter.
  if (options.program.empty())
    throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category());
  Pipe input = make_pipe(true);
  Pipe output = make_pipe(false);
  Pipe error = make_pipe(false);
  UniqueHandle job = make_job();

  // A relative path names a file from the caller's directory, not the one the child starts
  // in; a bare name is looked up as the system does (its own directories, then PATH).
  const bool has_directory = options.program.find_first_of("/\\") != std::string::npos;
  std::filesystem::path program = utf8_path(options.program);
  if (has_directory && program.is_relative()) {
    std::error_code ignored;
    program = std::filesystem::absolute(program, ignored);
  }
  std::wstring command_line;
  append_argument(command_line, to_wide(options.program));
  for (const std::string& argument : options.arguments)
    append_argument(command_line, to_wide(argument));
  std::wstring environment = environment_block(options);
  const std::optional<std::wstring> directory =
      options.working_directory ? std::optional(to_wide(*options.working_directory)) : std::nullopt;

  std::vector<HANDLE> inherited = {input.read_end.get(), output.write_end.get(),
                                   error.write_end.get()};
  const AttributeList attributes(inherited);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.read_end.get();
  startup.StartupInfo.hStdOutput = output.write_end.get();
  startup.StartupInfo.hStdError = error.write_end.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing it starts escapes. With no console:
  // its streams are the pipes, the suite's Ctrl-C is the suite's to act on, and no console is
  // made for it (under Wine a console host process per start).
  // Under load Wine now and then loses a new process before it has loaded, and reports an
  // internal error; none of the program's code has run then, so the start is made again.
  constexpr int kStartAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(has_directory ? program.c_str() : nullptr, command_line.data(), nullptr,
                         nullptr, TRUE,
                         CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                             EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS,
                         environment.data(), directory ? directory->c_str() : nullptr,
                         &startup.StartupInfo, &started)) {
      break;
    }
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == kStartAttempts)
      throw_last_error();
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD failure = ::GetLastError();
    ::TerminateProcess(process.get(), kEndedStatus);
    throw std::system_error(static_cast<int>(failure), std::system_category());
  }
  ::ResumeThread(thread.get());

  // The program holds its own copies now; closing ours gives it end of input at once and
  // lets its output pipes report end of input when it (and all it started) is done.
  input.read_end.reset();
  input.write_end.reset();
  output.write_end.reset();
  error.write_end.reset();

  ProcessResult result;
  const UniqueHandle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake)
    throw_last_error();
  {
    StreamReader out(output.read_end.get(), result.stdout_bytes, options.max_output, wake.get());
    StreamReader err(error.read_end.get(), result.stderr_bytes, options.max_output, wake.get());
    StreamReader* const readers[2] = {&out, &err};
    // Whatever happens, the run ends everything it started, which closes the write ends the
    // readers wait on.
    struct EndAll {
      HANDLE job;
      ~EndAll() { ::TerminateJobObject(job, kEndedStatus); }
    } end_all{job.get()};
    supervise(process.get(), job.get(), readers, wake.get(), options, result);
    ::TerminateJobObject(job.get(), kEndedStatus);
    out.join();
    err.join();
  }
  await_empty(job.get());

  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status))
    throw_last_error();
  result.exit_code = static_cast<int32_t>(status);
  return result;
}

}  // namespace varoro
