/*
 * Downloads the model over HTTP or HTTPS with libcurl into a hidden temporary file beside the
 * destination. The file is renamed into place only after the whole body has arrived and been
 * synced. The header callback records the reason phrase of each status line. The body callback
 * refuses a non-2xx answer before creating anything, creates the temporary file on the first
 * accepted chunk, then writes each chunk and reports progress. download_model turns what the
 * Transfer recorded into one message, checking a refused status first, then file errors, then
 * libcurl's own failure. TemporaryFile's destructor removes the partial file on every early
 * return.
 */
#include "whisper/model_store.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;

// A download that stalls below 1 KiB/s for a minute is given up; there is no limit on the total
// time, since the model is tens of megabytes on whatever link the user has.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 60;
constexpr long kConnectTimeoutSeconds = 30;
// Without a Content-Length, progress is reported every this many bytes.
constexpr uint64_t kProgressStepUnknownLength = 8ull << 20;

std::string system_error_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A file descriptor that is closed, and a temporary file that is removed, unless kept.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Creates a fresh hidden file beside `target`, mode 0666 before umask.
  Status create_beside(const fs::path& target) {
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
    // mkostemp replaces the six X's in place, so pattern then holds the real name, for example
    // models/.m.bin.part-ab12Cd for models/m.bin. Staying in the target's directory keeps the
    // later rename on one file system, where it replaces the target atomically.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return error(system_error_text(errno));
    path_ = pattern;
    // mkostemp creates with 0600; the model is an ordinary file of the user's.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return {};
  }
  bool is_open() const { return fd_ >= 0; }

  Status write_all(const char* data, size_t size) {
    while (size > 0) {
      // After a short write, the rest is retried from where it stopped; EINTR retries the same
      // call.
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return error(system_error_text(errno));
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

  // Flushes, closes and renames over `target`; the temporary name is gone afterwards either way.
  Status commit(const fs::path& target) {
    // exchange marks the descriptor closed before close runs, so the destructor never closes it a
    // second time, even when close fails.
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) return error(system_error_text(errno));
    // When rename fails, path_ is kept, so the destructor unlinks the temporary file.
    if (::rename(path_.c_str(), target.c_str()) != 0) return error(system_error_text(errno));
    path_.clear();
    return {};
  }

 private:
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

  int fd_ = -1;
  std::string path_;
};

// What one transfer learned, filled in by libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  fs::path target;
  TemporaryFile file;
  uint64_t received = 0;
  std::optional<uint64_t> expected;
  // Byte count at which report_progress prints its next line.
  uint64_t next_report = 0;
  std::string last_reason;                // reason phrase of the last status line
  std::optional<long> refused_status;     // a non-2xx final answer: nothing is written
  std::optional<std::string> file_error;  // creating or writing the temporary file failed
  // Tells download_model whether file_error came from creating the file or from writing it, which
  // sets the wording of its message.
  bool file_error_on_create = false;
};

void report_progress(Transfer& t) {
  if (t.received < t.next_report) return;
  if (t.expected && *t.expected > 0) {
    // Example: expected 1000, received 120 → 12 %, so the next line comes at (1000 × 20 + 99) /
    // 100 = 200 bytes.
    const uint64_t percent = t.received * 100 / *t.expected;
    std::cerr << "[Whisper] Download progress: " << percent << "% (" << mebibytes_text(t.received) << " of "
              << mebibytes_text(*t.expected) << " MB)\n";
    // The next line at the next multiple of 10 %.
    t.next_report = (*t.expected * ((percent / 10 + 1) * 10) + 99) / 100;
  } else {
    std::cerr << "[Whisper] Download progress: " << mebibytes_text(t.received) << " MB\n";
    t.next_report = t.received + kProgressStepUnknownLength;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // libcurl calls this once per header line, including the status line of every redirect response,
  // so the status line kept last belongs to the final answer.
  const std::string line(data, size * count);
  // "HTTP/1.1 404 Not Found\r\n": keep the phrase of the latest status line (redirects come first).
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t code_start = line.find(' ');
    // Example: "HTTP/2 404\r\n" has no second space, so last_reason stays empty and status_text
    // uses its own table.
    const size_t reason_start = code_start == std::string::npos ? code_start : line.find(' ', code_start + 1);
    t.last_reason.clear();
    if (reason_start != std::string::npos) {
      t.last_reason = line.substr(reason_start + 1);
      while (!t.last_reason.empty() && (t.last_reason.back() == '\r' || t.last_reason.back() == '\n')) {
        t.last_reason.pop_back();
      }
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The response code is known by the first body chunk, so a refused answer is caught before any
  // file exists.
  if (!t.file.is_open()) {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      t.refused_status = code;
      // Returning this aborts the transfer, and curl_easy_perform fails; download_model learns the
      // cause from refused_status rather than from the result code.
      return CURL_WRITEFUNC_ERROR;
    }
    if (Status created = t.file.create_beside(t.target); !created) {
      t.file_error = created.error();
      t.file_error_on_create = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      t.expected = static_cast<uint64_t>(length);
      // The first progress line comes at 10 % of the announced length.
      t.next_report = *t.expected / 10;
    } else {
      t.next_report = kProgressStepUnknownLength;
    }
  }
  if (Status written = t.file.write_all(data, bytes); !written) {
    t.file_error = written.error();
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += bytes;
  report_progress(t);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

fs::path model_path(const fs::path& data_dir) {
  return data_dir / "models" / kModelFileName;
}

std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  // Bytes are escaped one at a time, so multi-byte UTF-8 passes through unchanged. Only ASCII
  // control bytes, quotes and backslashes are altered.
  for (unsigned char c : path.string()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string mebibytes_text(uint64_t bytes) {
  char text[32];
  // Example: 1 572 864 bytes prints as "1.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string status_text(long code, const std::string& server_reason) {
  static const std::map<long, const char*> kReasons = {{400, "Bad Request"},
                                                       {401, "Unauthorized"},
                                                       {403, "Forbidden"},
                                                       {404, "Not Found"},
                                                       {405, "Method Not Allowed"},
                                                       {408, "Request Timeout"},
                                                       {410, "Gone"},
                                                       {429, "Too Many Requests"},
                                                       {500, "Internal Server Error"},
                                                       {501, "Not Implemented"},
                                                       {502, "Bad Gateway"},
                                                       {503, "Service Unavailable"},
                                                       {504, "Gateway Timeout"},
                                                       {300, "Multiple Choices"},
                                                       {304, "Not Modified"},
                                                       {301, "Moved Permanently"},
                                                       {302, "Found"},
                                                       {307, "Temporary Redirect"},
                                                       {308, "Permanent Redirect"},
                                                       {451, "Unavailable For Legal Reasons"}};
  const auto it = kReasons.find(code);
  // The table's phrase wins over the server's. A code missing from the table uses the server's
  // phrase, and with neither the bare code is returned; 599 with an empty phrase gives "599".
  std::string reason = it != kReasons.end() ? it->second : server_reason;
  return reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
}

Status download_model(const fs::path& path, const std::string& url) {
  std::error_code ec;
  // An existing file is accepted as it is, without looking at its contents.
  if (fs::exists(path, ec)) return {};

  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return error("Failed to create model dir: " + ec.message());
  }
  std::cerr << "[Whisper] Downloading model to " << quoted_path(path) << "...\n";

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return error("Failed to download model: could not start the HTTP client");
  Transfer t;
  t.curl = curl.get();
  t.target = path;
  char curl_error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  // Redirects are followed at most 10 times and, like the first request, only to http or https.
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // NOSIGNAL stops libcurl from using signals for its timeouts, which matters when other threads
  // are running.
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Together these abort a transfer that stays under kLowSpeedBytes per second for
  // kLowSpeedSeconds; nothing else limits how long a download may take.
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);

  const CURLcode result = curl_easy_perform(t.curl);
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);

  // The second case catches a non-2xx answer with an empty body, where on_body never ran to set
  // refused_status.
  if (t.refused_status || (result == CURLE_OK && (code < 200 || code > 299))) {
    return error("Model download failed with status: " +
                 status_text(t.refused_status.value_or(code), t.last_reason));
  }
  // File errors are checked before libcurl's result, because they also make curl_easy_perform
  // fail, and its text would hide the cause.
  if (t.file_error) {
    return error((t.file_error_on_create ? "Failed to create model file: " : "Failed to write model file: ") +
                 *t.file_error);
  }
  if (result != CURLE_OK) {
    const std::string cause = curl_error[0] != '\0' ? curl_error : curl_easy_strerror(result);
    // Once the body has begun, the request itself went through; what failed is reading the body.
    if (t.file.is_open()) return error("Failed to read model bytes: " + cause);
    return error("Failed to download model: " + cause);
  }
  if (!t.file.is_open()) {
    // An empty body: the file is created all the same.
    if (Status created = t.file.create_beside(path); !created) {
      return error("Failed to create model file: " + created.error());
    }
  }
  // commit syncs the data before renaming, so the model path only ever appears with the complete
  // body in it.
  if (Status committed = t.file.commit(path); !committed) {
    return error("Failed to write model file: " + committed.error());
  }
  std::cerr << "[Whisper] Model downloaded (" << mebibytes_text(t.received) << " MB)\n";
  return {};
}

}  // namespace kinlet::whisper
