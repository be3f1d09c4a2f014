#include "common/link_rule.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::MemoryFileOps;

constexpr std::uint32_t kUser = 1000;
constexpr std::uint32_t kOther = 54321;

// The run's user is 1000. PUB, in the current directory, and /tmp are sticky and everyone may
// write them, and root owns them; OPEN may be written by everyone too, but is not sticky. In
// each lies a link to the board's directory /srv/bbs: PUB/MINE is the run's user's, PUB/ROOTS
// the directory owner's, and PUB/PLANTED, /tmp/PLANTED and OPEN/PLANTED another user's.
class LinkRuleTest : public ::testing::Test {
 protected:
  LinkRuleTest() {
    ops.user = kUser;
    ops.directories = {"PUB", "OPEN", "/tmp", "/srv", "/srv/bbs"};
    ops.set_owner_and_mode("PUB", 0, 01777);
    ops.set_owner_and_mode("/tmp", 0, 01777);
    ops.set_owner_and_mode("OPEN", 0, 0777);
    link("PUB/MINE", "/srv/bbs", kUser);
    link("PUB/ROOTS", "/srv/bbs", 0);
    link("PUB/PLANTED", "/srv/bbs", kOther);
    link("/tmp/PLANTED", "/srv/bbs", kOther);
    link("OPEN/PLANTED", "/srv/bbs", kOther);
  }

  void link(const std::string& path, const std::string& target, std::uint32_t owner) {
    ops.links[path] = target;
    ops.set_owner_and_mode(path, owner, 0777);
  }
  std::string checked(const std::string& path) {
    const auto failure = check_links_on_path(ops, path);
    return failure ? failure->text() : "followed";
  }

  MemoryFileOps ops;
};

std::string refused_in(const std::string& directory) {
  return " is a symbolic link in " + directory +
         ", a directory that others can write, and it belongs to user 54321, who is neither "
         "this run's user nor the directory's owner, so it is not followed";
}
const std::string kRefusedInPub = refused_in("PUB");

TEST_F(LinkRuleTest, ALinkInAStickyDirectoryThatEveryoneMayWriteMustBeOursOrItsOwners) {
  EXPECT_EQ(checked("PUB/MINE/TOP.BBS"), "followed");
  EXPECT_EQ(checked("PUB/ROOTS/TOP.BBS"), "followed");
  EXPECT_EQ(checked("OPEN/PLANTED/TOP.BBS"), "followed");
  EXPECT_EQ(checked("PUB/PLANTED/TOP.BBS"), "PUB/PLANTED on its path" + kRefusedInPub);
  EXPECT_EQ(checked("./PUB//PLANTED/TXT/TOP.BBS"), "PUB/PLANTED on its path" + kRefusedInPub);
  // The last name is the caller's "it": the bulletin, the log, the users file.
  EXPECT_EQ(checked("PUB/PLANTED"), "it" + kRefusedInPub);
}

// Where a link leads is checked as the path itself is, so no link of ours opens a way round.
TEST_F(LinkRuleTest, EveryLinkOnTheWayIsCheckedWhereverItLeads) {
  link("TXT", "PUB/PLANTED/TXT", kUser);
  link("TOP.BBS", "PUB/PLANTED/TOP.BBS", kUser);
  link("/srv/bbs/BACK", "../../tmp/PLANTED", kUser);
  EXPECT_EQ(checked("TXT/TOP.BBS"), "PUB/PLANTED on its path" + kRefusedInPub);
  EXPECT_EQ(checked("TOP.BBS"), "PUB/PLANTED on its path" + kRefusedInPub);
  EXPECT_EQ(checked("PUB/MINE/BACK/TOP.BBS"), "/tmp/PLANTED on its path" + refused_in("/tmp"));
}

// "..", as the kernel takes it, goes up from where the link led: PUB/MINE/.. is /srv, so
// PUB/PLANTED is not on the first path at all.
TEST_F(LinkRuleTest, DotDotAfterALinkIsTheParentOfWhereItLed) {
  EXPECT_EQ(checked("PUB/MINE/../PLANTED/TOP.BBS"), "followed");
  EXPECT_EQ(checked("PUB/MINE/../../tmp/PLANTED/TOP.BBS"),
            "/tmp/PLANTED on its path" + refused_in("/tmp"));
  EXPECT_EQ(checked("/srv/../tmp/PLANTED/TOP.BBS"),
            "/tmp/PLANTED on its path" + refused_in("/tmp"));
}

TEST_F(LinkRuleTest, AMissingNameEndsTheCheckAndALoopOrAFailedLookIsSaid) {
  EXPECT_EQ(checked("PUB/NOT-THERE/PLANTED/TOP.BBS"), "followed");
  link("LOOP", "LOOP", kUser);
  EXPECT_EQ(checked("LOOP/TOP.BBS"),
            "cannot follow the symbolic link: Too many levels of symbolic links");
  ops.fault = [](testing::FileCall call, const std::string& path) {
    return call == testing::FileCall::stat_path && path == "PUB" ? EIO : 0;
  };
  EXPECT_EQ(checked("PUB/MINE/TOP.BBS"), "cannot examine PUB: Input/output error");
}

}  // namespace
}  // namespace qv
