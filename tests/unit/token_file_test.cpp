// Writing the token file: exact bytes, creation mode, failures and descriptors,
// and files that are no regular files (FIFOs, devices), which never make it wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_descriptor.hpp"
#include "token_file.hpp"

namespace fs = std::filesystem;

namespace {

class TokenFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("token_file_test." + std::to_string(::getpid()) + "." +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const char* name) const { return dir_ / name; }

    static std::string content(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static std::size_t open_descriptors() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }

    fs::path dir_;
};

TEST_F(TokenFile, HoldsExactlyTheTokenBytes) {
    const std::string tokens[] = {"abc", "", std::string("line\nend\r\n\0x", 12), "\xc3\xa9"};
    for (const auto& token : tokens) {
        const auto file = path("token");
        ASSERT_TRUE(write_token_file(file, token).has_value());
        EXPECT_EQ(content(file), token);
    }
}

TEST_F(TokenFile, TruncatesALongerToken) {
    const auto file = path("token");
    ASSERT_TRUE(write_token_file(file, "a much longer token than the next").has_value());
    ASSERT_TRUE(write_token_file(file, "short").has_value());
    EXPECT_EQ(content(file), "short");
}

TEST_F(TokenFile, IsCreatedWithMode0666LessTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        const auto file = path(("token" + std::to_string(mask)).c_str());
        const mode_t old = ::umask(mask);
        const auto written = write_token_file(file, "t");
        ::umask(old);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(fs::status(file).permissions(),
                  static_cast<fs::perms>(0666 & ~mask));
    }
}

TEST_F(TokenFile, CreateFailuresNameTheSystemError) {
    const std::size_t before = open_descriptors();
    const auto missing_dir = write_token_file(path("no/such/dir/token"), "t");
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().step, TokenFileError::Step::create);
    EXPECT_EQ(missing_dir.error().message(),
              "unable to create file for token: No such file or directory");

    const auto is_dir = write_token_file(dir_, "t");
    ASSERT_FALSE(is_dir.has_value());
    EXPECT_EQ(is_dir.error().message(), "unable to create file for token: Is a directory");

    // A NUL must not cut the name short and send the token to another file.
    const auto with_nul = write_token_file(fs::path(std::string("tok\0en", 6)), "t");
    ASSERT_FALSE(with_nul.has_value());
    EXPECT_EQ(with_nul.error().step, TokenFileError::Step::create);
    EXPECT_FALSE(fs::exists("tok"));
    EXPECT_EQ(open_descriptors(), before);
}

// Anyone who can write to the file's folder could otherwise have the token
// overwrite any file the service may write, or create one where they like.
TEST_F(TokenFile, ALinkInTheFilesPlaceIsNotFollowed) {
    const std::size_t before = open_descriptors();
    const auto target = path("precious");
    {
        std::ofstream(target, std::ios::binary) << "keep me";
    }
    struct Case {
        const char* link;
        fs::path target;
    };
    const Case cases[] = {{"to_file", target}, {"to_nothing", path("created_elsewhere")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.target, path(c.link));
        const auto written = write_token_file(path(c.link), "t");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().step, TokenFileError::Step::create);
        EXPECT_EQ(written.error().message(),
                  "unable to create file for token: Too many levels of symbolic links");
        EXPECT_TRUE(fs::is_symlink(path(c.link)));
    }
    EXPECT_EQ(content(target), "keep me");
    EXPECT_FALSE(fs::exists(path("created_elsewhere")));
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TokenFile, ALinkedFolderAboveTheFileIsFollowed) {
    fs::create_directory(path("real"));
    fs::create_directory_symlink(path("real"), path("linked"));
    ASSERT_TRUE(write_token_file(path("linked") / "token", "via the link").has_value());
    EXPECT_EQ(content(path("real") / "token"), "via the link");
}

TEST_F(TokenFile, WriteFailureClosesTheFile) {
    const std::size_t before = open_descriptors();
    const auto full = write_token_file("/dev/full", "token");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().step, TokenFileError::Step::write);
    EXPECT_EQ(full.error().message(), "Error writing token: No space left on device");
    EXPECT_EQ(open_descriptors(), before);
    // An empty token makes no write call, so even a full device takes it.
    EXPECT_TRUE(write_token_file("/dev/full", "").has_value());
}

// A FIFO in the file's place would otherwise hold the writer, and with it
// every later request, until someone reads it. Devices keep behaving as files.
TEST_F(TokenFile, NothingInTheFilesPlaceMakesItWait) {
    const std::size_t before = open_descriptors();
    // Far more than a pipe holds (64 KiB unless the system gives it less).
    const std::string large(std::size_t{1} << 20, 'x');
    struct Case {
        const char* name;
        const char* device;  // nullptr: a FIFO in the folder
        bool reader;         // the FIFO is open for reading, and never read
        std::string token;
        const char* failure;  // nullptr: written
    };
    const Case cases[] = {
        {"fifo_without_reader", nullptr, false, "t",
         "unable to create file for token: No such device or address"},
        {"fifo_whose_reader_takes_nothing", nullptr, true, large,
         "Error writing token: Resource temporarily unavailable"},
        {"fifo_with_room_for_the_token", nullptr, true, "token", nullptr},
        {"dev_null", "/dev/null", false, large, nullptr},
        {"dev_full", "/dev/full", false, large, "Error writing token: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.device ? fs::path(c.device) : path(c.name);
        if (!c.device) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        std::optional<FileDescriptor> reader;
        if (c.reader) {
            reader.emplace(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_GE(reader->get(), 0);
        }
        const auto written = write_token_file(file, c.token);
        if (c.failure) {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().message(), c.failure);
        } else {
            EXPECT_TRUE(written.has_value()) << written.error().message();
        }
        if (reader) {
            // The FIFO holds the token's first bytes: once the pipe is full the
            // writing ends, whatever part of the token went in before.
            std::string got(c.token.size() + 1, '\0');
            const ssize_t n = ::read(reader->get(), got.data(), got.size());
            ASSERT_GT(n, 0);
            got.resize(static_cast<std::size_t>(n));
            EXPECT_EQ(got, c.token.substr(0, got.size()));
            EXPECT_EQ(got.size() == c.token.size(), c.failure == nullptr);
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TokenFile, ConcurrentWritersLeaveOneWholeToken) {
    const auto file = path("token");
    // Lengths differ, so a short token written over part of a long one shows.
    std::vector<std::string> tokens;
    for (char c = 'a'; c < 'e'; ++c) tokens.emplace_back(std::size_t(c - 'a' + 1) << 12, c);
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> ready = 0;
        std::vector<std::thread> writers;
        for (const auto& token : tokens) {
            writers.emplace_back([&] {
                ++ready;
                while (ready < static_cast<int>(tokens.size())) std::this_thread::yield();
                EXPECT_TRUE(write_token_file(file, token).has_value());
            });
        }
        for (auto& writer : writers) writer.join();
        const std::string last = content(file);
        ASSERT_NE(std::find(tokens.begin(), tokens.end(), last), tokens.end())
            << "round " << round << ": " << last.size() << " bytes";
    }
}

}  // namespace
