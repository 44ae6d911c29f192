#include "platform/block_device_stack.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/test_util.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;

// A machine's devices as sysfs would tell them: two disks, sda with three
// partitions, sdb with one; an LVM volume on sda3 and an encrypted volume
// on that; a RAID mirror over sda2 and sdb1; a loop device over an image
// file kept on sdb1, and a partition of that loop device.
constexpr DeviceNumber SDA{8, 0}, SDA1{8, 1}, SDA2{8, 2}, SDA3{8, 3};
constexpr DeviceNumber SDB{8, 16}, SDB1{8, 17};
constexpr DeviceNumber LVM{253, 0}, CRYPT{253, 1}, MD0{9, 0};
constexpr DeviceNumber LOOP0{7, 0}, LOOP0P1{259, 0}, LOOP1{7, 1};
constexpr DeviceNumber TMPFS{0, 35};

const std::map<DeviceNumber, BlockDeviceInfo> DEVICES = {
    {SDA, {}},
    {SDA1, {SDA, {}, ""}},
    {SDA2, {SDA, {}, ""}},
    {SDA3, {SDA, {}, ""}},
    {SDB, {}},
    {SDB1, {SDB, {}, ""}},
    {LVM, {std::nullopt, {SDA3}, ""}},
    {CRYPT, {std::nullopt, {LVM}, ""}},
    {MD0, {std::nullopt, {SDA2, SDB1}, ""}},
    {LOOP0, {std::nullopt, {}, "/srv/images/card.img"}},
    {LOOP0P1, {LOOP0, {}, ""}},
    // A loop device whose file lies on the loop device itself: a lie, or a
    // nesting the walk must not follow for ever.
    {LOOP1, {std::nullopt, {}, "/mnt/loop1/self.img"}},
};

std::optional<BlockDeviceInfo> describe(DeviceNumber dev) {
  auto it = DEVICES.find(dev);
  if (it == DEVICES.end()) return std::nullopt;
  return it->second;
}

std::optional<DeviceNumber> device_of_file(const std::string& path) {
  if (path == "/srv/images/card.img") return SDB1;
  if (path == "/mnt/loop1/self.img") return LOOP1;
  return std::nullopt;
}

TEST(DeviceLiesOn, FollowsPartitionsMappedDevicesAndLoopFiles) {
  struct Case {
    const char* name;
    DeviceNumber folder_dev;
    DeviceNumber source;
    bool lies_on;
  };
  const Case cases[] = {
      {"the source itself", SDA1, SDA1, true},
      {"a partition of the source disk", SDA2, SDA, true},
      {"a partition of another disk", SDB1, SDA, false},
      {"a sibling partition of the source partition", SDA2, SDA1, false},
      {"the disk of a source partition", SDA, SDA1, false},
      {"LVM on a partition of the source", LVM, SDA, true},
      {"LVM on the source partition", LVM, SDA3, true},
      {"LVM on another partition", LVM, SDA1, false},
      {"encryption over LVM over the source", CRYPT, SDA, true},
      {"a RAID member on the source", MD0, SDB, true},
      {"a RAID member partition is the source", MD0, SDA2, true},
      {"a loop device over a file on the source", LOOP0, SDB, true},
      {"a partition of such a loop device", LOOP0P1, SDB1, true},
      {"the loop device being read, its partition written", LOOP0P1, LOOP0,
       true},
      {"a loop device over a file elsewhere", LOOP0, SDA, false},
      {"a loop device over itself", LOOP1, SDA, false},
      {"a file system with no block device", TMPFS, SDA, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_lies_on(c.folder_dev, c.source, describe, device_of_file),
              c.lies_on);
  }
}

TEST(DeviceNumber, ParsesMajorColonMinorAsTheKernelWritesIt) {
  const std::pair<const char*, std::optional<DeviceNumber>> cases[] = {
      {"8:1\n", DeviceNumber{8, 1}},
      {"259:12", DeviceNumber{259, 12}},
      {"0:35 \n", DeviceNumber{0, 35}},
      {"8", std::nullopt},
      {":1", std::nullopt},
      {"8:", std::nullopt},
      {"8:1x", std::nullopt},
      {"a:b", std::nullopt},
      {"-8:1", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_device_number(text), expected);
  }
}

// Lays out a sysfs tree the way the kernel does: device folders under
// devices/, partitions inside their disk's folder, and dev/block/MAJ:MIN
// links pointing at them.
class FakeSysfs {
 public:
  fs::path add(const std::string& folder, DeviceNumber dev,
               bool partition = false) {
    fs::path dir = root() / "devices" / folder;
    fs::create_directories(dir);
    write(dir / "dev",
          std::to_string(dev.major) + ":" + std::to_string(dev.minor) + "\n");
    if (partition) write(dir / "partition", "1\n");
    fs::create_directories(root() / "dev" / "block");
    fs::create_symlink(
        fs::path("../..") / "devices" / folder,
        root() / "dev" / "block" /
            (std::to_string(dev.major) + ":" + std::to_string(dev.minor)));
    return dir;
  }
  void add_slave(const fs::path& holder, const std::string& slave_folder,
                 const std::string& name) {
    fs::create_directories(holder / "slaves");
    fs::create_symlink(root() / "devices" / slave_folder,
                       holder / "slaves" / name);
  }
  static void write(const fs::path& path, const std::string& text) {
    test::write_file(path, test::bytes_of(text));
  }
  fs::path root() const { return dir_.path() / "sys"; }
  const fs::path& scratch() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

// Whether symbolic links can be made in `dir`: not on Windows without the
// privilege for them, nor under Wine.
bool symlinks_work_in(const fs::path& dir) {
  std::error_code ec;
  fs::create_symlink("target", dir / "probe", ec);
  return !ec;
}

TEST(SysfsBlockDevice, ReadsPartitionsSlavesAndLoopBackingFiles) {
  FakeSysfs sys;
  if (!symlinks_work_in(sys.scratch()))
    GTEST_SKIP() << "a sysfs tree is made of symbolic links, which cannot be "
                    "made here (Linux's sysfs is read on Linux only)";
  const std::string disk = "pci0000:00/0000:00:1f.2/ata1/block/sda";
  sys.add(disk, SDA);
  sys.add(disk + "/sda3", SDA3, /*partition=*/true);
  fs::path lvm = sys.add("virtual/block/dm-0", LVM);
  sys.add_slave(lvm, disk + "/sda3", "sda3");
  fs::path loop = sys.add("virtual/block/loop0", LOOP0);
  fs::create_directories(loop / "loop");
  FakeSysfs::write(loop / "loop" / "backing_file", "/srv/images/card.img\n");

  auto read = [&](DeviceNumber dev) {
    return read_sysfs_block_device(sys.root(), dev);
  };
  std::optional<BlockDeviceInfo> whole = read(SDA);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->whole_disk);
  EXPECT_TRUE(whole->slaves.empty());

  std::optional<BlockDeviceInfo> part = read(SDA3);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->whole_disk, SDA);

  std::optional<BlockDeviceInfo> mapped = read(LVM);
  ASSERT_TRUE(mapped);
  EXPECT_FALSE(mapped->whole_disk);
  EXPECT_EQ(mapped->slaves, std::vector<DeviceNumber>{SDA3});

  std::optional<BlockDeviceInfo> looped = read(LOOP0);
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->backing_file, "/srv/images/card.img");

  EXPECT_FALSE(read(SDB));  // no such device in this tree

  // The walk over the tree as read: LVM lies on sda through sda3.
  auto describe_tree = [&](DeviceNumber dev) { return read(dev); };
  EXPECT_TRUE(device_lies_on(LVM, SDA, describe_tree, device_of_file));
  EXPECT_FALSE(device_lies_on(LVM, SDB, describe_tree, device_of_file));
}

TEST(MountSource, FindsTheDeviceNamedOnTheMountLineOfADeviceNumber) {
  const std::string mountinfo =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "25 22 0:21 / /proc rw,nosuid - proc proc rw\n"
      "31 22 0:35 / /home rw,relatime shared:12 master:3 - btrfs "
      "/dev/sda2 rw,space_cache=v2,subvol=/home\n"
      "32 22 0:36 / /mnt/my\\040card rw - vfat /dev/disk/by-label/MY\\040CARD "
      "rw\n"
      "33 22 0:37 / /broken rw\n";
  EXPECT_EQ(mount_source_of(mountinfo, {0, 35}), "/dev/sda2");
  EXPECT_EQ(mount_source_of(mountinfo, {254, 0}), "/dev/vda");
  EXPECT_EQ(mount_source_of(mountinfo, {0, 36}), "/dev/disk/by-label/MY CARD");
  EXPECT_EQ(mount_source_of(mountinfo, {0, 37}), std::nullopt);
  EXPECT_EQ(mount_source_of(mountinfo, {0, 99}), std::nullopt);
}

}  // namespace
}  // namespace salvik
