// Key pairs and signatures made by Debian's `minisign` tool, so the verifier is checked against the
// real signer rather than against itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kinlet::test_desktop {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

class MinisignKeyPair {
 public:
  MinisignKeyPair(const std::filesystem::path& dir, const std::string& name)
      : public_file_(dir / (name + ".pub")), secret_file_(dir / (name + ".key")) {
    run_or_throw("minisign -G -W -f -p '" + public_file_.string() + "' -s '" + secret_file_.string() + "'");
  }

  // The 56-character line, as the settings hold it.
  std::string public_key_line() const {
    std::istringstream in(read_text(public_file_));
    std::string line, last;
    while (std::getline(in, line)) {
      if (!line.empty()) last = line;
    }
    return last;
  }
  std::string public_key_file_text() const { return read_text(public_file_); }

  // Signs `file` and answers the .minisig text. `legacy` makes an "Ed" (not prehashed) signature.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "release") const {
    const auto signature = file.string() + ".minisig";
    run_or_throw("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + secret_file_.string() +
                 "' -t '" + trusted_comment + "' -x '" + signature + "' -m '" + file.string() + "'");
    return read_text(signature);
  }

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace kinlet::test_desktop
