// Root passes over the modes of files and folders; an operator does not. A test that shows what
// the station does in a folder or with a file its operator may not write makes them so by their
// modes (a folder 0555, a file 0444) and, where it runs as root, gives up for the scope the
// capabilities that pass over them, in the calling thread alone (a Linux thread's
// capabilities are its own): its file operations, and those of the threads it starts
// meanwhile, are then judged by the modes as the operator's would be. The rest of the test
// process keeps root's rights, and the calling thread has them back afterwards.
#pragma once

namespace testsupport {

class ScopedOperatorFileRights {
public:
    // Gives up CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from the calling thread's
    // effective set (they stay permitted). Where the process is not root nothing changes.
    ScopedOperatorFileRights();
    // Takes them back.
    ~ScopedOperatorFileRights();
    ScopedOperatorFileRights(const ScopedOperatorFileRights&) = delete;
    ScopedOperatorFileRights& operator=(const ScopedOperatorFileRights&) = delete;
    // False where root's rights could not be given up (the test cannot show what it means to).
    bool Given() const { return given_; }

private:
    bool given_ = true;
    bool changed_ = false;
};

} // namespace testsupport
