/*
 * Tests a lock that lets one running copy hold an installation folder, by means of a lock file
 * inside it. Acquire tells three outcomes apart: acquired, held by another copy, and failed with
 * an error text.
 */
#include "infrastructure/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

using Result = InstanceLock::Result;

TEST(InstanceLock, OneHolderPerInstallation) {
    TempFolder a, b;
    InstanceLock first, second, other;
    ASSERT_EQ(first.Acquire(a.Path() + "/"), Result::Acquired) << first.Error();
    // Both objects live in one process, so the lock must belong to the object; the classic fcntl
    // locks, which belong to the process, would let the second one in. The missing slash must not
    // make it a different path either.
    EXPECT_EQ(second.Acquire(a.Path()), Result::HeldByAnotherCopy);
    EXPECT_EQ(other.Acquire(b.Path()), Result::Acquired);
    EXPECT_EQ(first.Path(), a.File("kor_money.lock"));
    EXPECT_EQ(second.Path(), first.Path());

    // Only the owner may open the lock file.
    struct stat st {};
    ASSERT_EQ(::stat(first.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(InstanceLock, ReleasedWhenTheHolderEnds) {
    TempFolder folder;
    {
        InstanceLock first;
        // Leaving this block destroys the holder, and that alone must free the folder.
        ASSERT_EQ(first.Acquire(folder.Path()), Result::Acquired);
    }
    InstanceLock next;
    EXPECT_EQ(next.Acquire(folder.Path()), Result::Acquired);
}

TEST(InstanceLock, NeverFollowsAPlantedLink) {
    TempFolder folder, elsewhere;
    const std::string target = elsewhere.File("victim");
    // The link points at a file that does not exist: an open that followed it and created the file
    // would leave it in the other folder.
    std::filesystem::create_symlink(target, folder.File("kor_money.lock"));
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder.Path()), Result::Failed);
    EXPECT_FALSE(lock.Error().empty());
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceLock, MissingFolderFails) {
    TempFolder folder;
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder.File("missing")), Result::Failed);
    EXPECT_FALSE(lock.Error().empty());
}
