/*
 * Following the kernel's symbolic links through the seam (linux/sysfs.h),
 * so that a capture keeps every link that discovery reads. Library-internal,
 * C++ only.
 */
#ifndef PLIX_LINUX_LINKS_H
#define PLIX_LINUX_LINKS_H

#include <string>
#include <string_view>

#include "linux/sysfs.h"

namespace plix__linux {

/*
 * A link's target joined to the directory holding the link, "." and ".."
 * resolved by name as the kernel does for sysfs links; an absolute target
 * starts at the fsys root. Empty when it would not fit a path (4096 bytes).
 */
std::string joined_path(std::string_view link_dir, std::string_view target);

/* The directory part of path; empty for a path of one component. */
std::string_view parent_path(std::string_view path);

/*
 * What the link at path leads to, followed while it is a link (at most 8
 * links: the bound ends loops) or until it reaches sys/devices/, whose
 * entries are directories; empty when path is no link, the seam reads no
 * links, or the links go round. buf has PLIX_SYSFS_FILE_MAX bytes.
 */
std::string follow_link(const plix_sysfs_source_s *source, char *buf, const std::string &path);

} // namespace plix__linux

#endif /* PLIX_LINUX_LINKS_H */
