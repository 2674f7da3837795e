// Result files: the temporary file beside the target, the rename on commit, the earlier file
// kept by a failed write, and targets that are no regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gxresultfile.h"

namespace {

// A scratch folder that is deleted with its contents at the end of the scope. Tests declare it
// first, so result files declared later are destroyed while the folder still exists.
struct Folder {
    std::string path;
    Folder() {
        // mkdtemp writes the generated name into its argument, hence an array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/resultfileXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    // Names in the folder, sorted, one a line.
    std::string list() const {
        // The -A option includes names with a leading dot, so a temporary file left behind would
        // show up in the list.
        std::string text;
        FILE* p = popen(("ls -A '" + path + "'").c_str(), "r");
        char line[512];
        while (p && fgets(line, sizeof(line), p)) text += line;
        if (p) pclose(p);
        return text;
    }
};

void put(const std::string& path, const std::string& text) {
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ResultFile, WrittenBesideAndMovedIntoPlace) {
    Folder d;
    struct {
        const char* name;
        std::string stem, ending;
    } const cases[] = {{"cascade.xml", ".cascade-", ".xml"},
                       {"s.xml.gz", ".s-", ".xml.gz"},
                       {"plain", ".plain-", ""}};
    for (const auto& c : cases) {
        GxResultFile out(d.file(c.name));
        ASSERT_TRUE(out.ready()) << out.error();
        const std::string tmp = out.path();
        const std::string start = d.file(c.stem);
        // The 6 stands for the characters that replace the X's: for "cascade.xml" the name is
        // ".cascade-", six characters, then ".xml".
        ASSERT_EQ(tmp.size(), start.size() + 6 + c.ending.size()) << tmp;
        EXPECT_EQ(tmp.substr(0, start.size()), start);
        EXPECT_EQ(tmp.substr(tmp.size() - c.ending.size()), c.ending);
        EXPECT_EQ(access(tmp.c_str(), F_OK), 0);
        put(tmp, c.name);
        EXPECT_TRUE(out.commit()) << out.error();
        EXPECT_EQ(get(d.file(c.name)), c.name);
        EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    }
    EXPECT_EQ(d.list(), "cascade.xml\nplain\ns.xml.gz\n");
}

TEST(ResultFile, UncommittedWriteKeepsTheEarlierFile) {
    Folder d;
    const std::string target = d.file("samples.vec");
    // The explicit length of 12 (7 + 1 + 4) keeps the zero byte and what follows it; without it
    // the string would end after "earlier".
    put(target, std::string("earlier\0work", 12));
    // Group read without access for others differs from the 0600 of a fresh temporary file, so the
    // check at the end shows that the mode was carried over.
    chmod(target.c_str(), 0640);
    {
        // Leaving this block without commit() runs the destructor, which is the step under test.
        GxResultFile out(target);
        ASSERT_TRUE(out.ready());
        put(out.path(), "half");
    }
    EXPECT_EQ(get(target), std::string("earlier\0work", 12));
    EXPECT_EQ(d.list(), "samples.vec\n");
    // a committed file takes the place and the permissions of the earlier one
    GxResultFile out(target);
    put(out.path(), "new");
    ASSERT_TRUE(out.commit());
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(get(target), "new");
}

// A file that may not be written is not replaced (checked as an unprivileged user).
TEST(ResultFile, ReadOnlyFileIsRefused) {
    Folder d;
    // mkdtemp gives the folder mode 0700; opening it up lets the child reach the file after it has
    // changed its user.
    ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
    const std::string target = d.file("kept.txt");
    put(target, "kept");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    // The user is changed in a child because the test process could not get its privileges back.
    // Exit code 0 means refused as expected, 1 a wrong outcome and 2 that the user could not be
    // changed.
    const pid_t child = fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        // Root passes the write check whatever the mode bits say, so it must be given up. The
        // group goes first, since setgid would be refused once the user is no longer root.
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        GxResultFile out(target);
        // _exit skips destructors, so the child's copy of the folder object does not delete the
        // files that the parent checks next.
        _exit(!out.ready() && out.error().find("is not writable") != std::string::npos ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(get(target), "kept");
}

TEST(ResultFile, LinksAreFollowed) {
    Folder d;
    put(d.file("real.txt"), "old");
    // The link holds a relative name, which is resolved against the link's own folder and not the
    // working directory.
    ASSERT_EQ(symlink("real.txt", d.file("link.txt").c_str()), 0);
    GxResultFile out(d.file("link.txt"));
    ASSERT_TRUE(out.ready());
    put(out.path(), "new");
    ASSERT_TRUE(out.commit());
    struct stat st;
    // lstat looks at the link itself; a rename onto the link's name would have turned it into a
    // regular file.
    ASSERT_EQ(lstat(d.file("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(get(d.file("real.txt")), "new");
}

TEST(ResultFile, TargetsThatAreNoRegularFiles) {
    Folder d;
    // a folder is refused
    GxResultFile folder(d.path);
    EXPECT_FALSE(folder.ready());
    EXPECT_NE(folder.error().find("is a folder"), std::string::npos);
    // commit() on a refused target returns false at its ready() check and touches nothing.
    EXPECT_FALSE(folder.commit());
    // a device is written in place
    {
        GxResultFile device("/dev/null");
        ASSERT_TRUE(device.ready());
        EXPECT_EQ(device.path(), "/dev/null");
        EXPECT_TRUE(device.commit());
    }
    struct stat st;
    // Still a character device: neither commit() nor the destructor renamed over it or unlinked
    // it.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // a FIFO without a reader is refused instead of waited on; with one it is written in place
    const std::string fifo = d.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        GxResultFile unread(fifo);
        EXPECT_FALSE(unread.ready());
        EXPECT_NE(unread.error().find("FIFO that no process reads"), std::string::npos);
    }
    // A non-blocking open for reading succeeds without a writer, so one thread can hold the
    // reading end and then write.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        GxResultFile read(fifo);
        ASSERT_TRUE(read.ready()) << read.error();
        EXPECT_EQ(read.path(), fifo);
        put(read.path(), "through");
        EXPECT_TRUE(read.commit());
    }
    char text[16] = {};
    // The 7 bytes of "through" stay in the pipe after the writers have closed, because the reader
    // has been open all along.
    EXPECT_EQ(::read(reader, text, sizeof(text)), 7);
    EXPECT_STREQ(text, "through");
    close(reader);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(d.list(), "fifo\n");
}

} // namespace
