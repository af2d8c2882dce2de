// Sealed files for shared answers, in process: a file holds exactly the answer's bytes and refuses
// every change; one file per answer while the answer lives; a replaced answer's file lasts as long as
// a response still holds it, and no longer.
#include "service/src/http/sealed_bodies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace quarn {
namespace {

// What the file holds, read through its descriptor without moving anyone's offset.
std::string contents(const SealedFile& file) {
  std::string out(file.size(), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const auto n = ::pread(file.fd(), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::shared_ptr<const std::string> answer_of(std::size_t size, char fill) {
  std::string text(size, fill);
  for (std::size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + i % 26);
  return std::make_shared<const std::string>(std::move(text));
}

TEST(SealedFile, HoldsExactlyTheBytesAndRefusesEveryChange) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{1 << 20}}) {
    const auto bytes = answer_of(size, 'x');
    const auto file = SealedFile::seal(*bytes);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)->size(), size);
    EXPECT_TRUE(contents(**file) == *bytes) << size;
    const int fd = (*file)->fd();
    struct Change {
      const char* name;
      bool refused;
    };
    const Change changes[] = {
        {"write", ::pwrite(fd, "y", 1, 0) < 0},
        {"shrink", ::ftruncate(fd, 0) < 0},
        {"grow", ::ftruncate(fd, static_cast<off_t>(size + 1)) < 0},
        {"another seal", ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) < 0},
        {"writable map", ::mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED},
    };
    for (const auto& change : changes) EXPECT_TRUE(change.refused) << change.name << " at " << size;
    EXPECT_TRUE(contents(**file) == *bytes) << size;
  }
}

TEST(SealedBodies, ShortAnswersStayInMemory) {
  SealedBodies bodies(1024);
  EXPECT_EQ(bodies.file_for(answer_of(1023, 's')), nullptr);
  EXPECT_EQ(bodies.file_for(nullptr), nullptr);
  EXPECT_NE(bodies.file_for(answer_of(1024, 'l')), nullptr);
}

TEST(SealedBodies, OneFilePerLiveAnswer) {
  SealedBodies bodies(1);
  // Two encodings of one answer are two strings of one owner (aliasing pointers, as the presence
  // board hands them out).
  struct Encodings {
    std::string plain, gzip;
  };
  auto owner = std::make_shared<const Encodings>(Encodings{std::string(5000, 'p'), std::string(3000, 'g')});
  const std::shared_ptr<const std::string> plain(owner, &owner->plain), gzip(owner, &owner->gzip);
  const auto plain_file = bodies.file_for(plain);
  const auto gzip_file = bodies.file_for(gzip);
  ASSERT_TRUE(plain_file && gzip_file);
  EXPECT_EQ(bodies.file_for(plain), plain_file);
  EXPECT_EQ(bodies.file_for(gzip), gzip_file);
  EXPECT_TRUE(contents(*plain_file) == owner->plain);
  EXPECT_TRUE(contents(*gzip_file) == owner->gzip);
  EXPECT_EQ(bodies.held(), 2u);
}

TEST(SealedBodies, AReplacedAnswersFileLastsWhileAResponseHoldsIt) {
  SealedBodies bodies(1);
  auto old_answer = answer_of(8000, 'o');
  // A response under way holds the file, not the answer.
  std::shared_ptr<const SealedFile> sending = bodies.file_for(old_answer);
  const std::weak_ptr<const SealedFile> old_file = sending;
  old_answer.reset();  // the board replaced it
  const auto new_answer = answer_of(9000, 'n');
  const auto new_file = bodies.file_for(new_answer);
  ASSERT_TRUE(new_file);
  EXPECT_EQ(bodies.held(), 1u);
  EXPECT_FALSE(old_file.expired()) << "closed under a response still sending it";
  EXPECT_EQ(contents(*sending), std::string(answer_of(8000, 'o')->data(), 8000));
  sending.reset();  // that response is done
  EXPECT_TRUE(old_file.expired()) << "kept after its answer and its last response went";
  EXPECT_EQ(contents(*new_file), *new_answer);
}

}  // namespace
}  // namespace quarn
