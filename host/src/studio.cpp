/*
 * Serves the page's requests to save a drawing and to update the program. Each bound function
 * passes the real platform calls to a flow function, which decides the order of the steps and
 * turns every outcome into a value or an error. A cancel is an ordinary value, not an error. Saved
 * bytes end in writeFile, which touches the target only after the whole content has been written.
 */
#include "studio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../shell/bridge.hpp"
#include "base64.hpp"

namespace vemra {

namespace {

// The match is exact, so "PNG" and ".png" are refused. Only these three texts can reach the
// suggested name and the filter.
bool knownType(std::string_view ext) { return ext == "png" || ext == "pdf" || ext == "json"; }

vusk::Status failed(std::string_view step, const std::string& path, int error) {
  return vusk::Status::fail(std::string(step) + " " + path + ": " + std::strerror(error));
}

// The file a chosen path stands for: a link is written through, not replaced.
std::string target(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat link {};
  // lstat looks at the link itself, where stat would follow it. If either call fails, the path is
  // used as given.
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && realpath(path.c_str(), resolved))
    return resolved;
  return path;
}

}  // namespace

vusk::Returned<bool> saveFlow(std::string_view ext, std::string b64, const SaveSteps& steps) {
  if (!knownType(ext)) return vusk::Returned<bool>::fail("格式无效", false);
  auto bytes = decodeBase64(b64);
  // Swapping with an empty string gives the buffer back; clear() could keep its capacity while the
  // dialog waits.
  std::string().swap(b64);
  if (bytes.error) return vusk::Returned<bool>::fail(*bytes.error, false);
  const std::string type(ext);
  auto chosen = steps.dialog({"保存Vemra图纸", "vemra." + type, {{type, "*." + type}}});
  if (chosen.error) return vusk::Returned<bool>::fail(*chosen.error, false);
  if (!chosen.value) return {false, std::nullopt};
  const vusk::Status written = steps.write(*chosen.value, bytes.value);
  // True means a path was chosen, even if writing it failed; the error tells the two apart.
  return {true, written.error};
}

vusk::Status writeFile(const std::string& path, std::string_view bytes) {
  const std::string file = target(path);
  const auto slash = file.rfind('/');
  // For "/a/b.png" the temporary name starts as "/a/.b.png.XXXXXX". Staying in the target's folder
  // keeps the later rename within one file system.
  const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  // mkostemp overwrites the X's in place, so unlink and rename below use the finished name.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return failed("open", path, errno);
  // The error is taken before close or unlink can change errno.
  const auto discard = [&](std::string_view step, int error) {
    unlink(temporary.c_str());
    return failed(step, path, error);
  };
  // For failures while fd is open. Once close has been called, use discard, so that the descriptor
  // is not closed twice.
  const auto abandon = [&](std::string_view step, int error) {
    close(fd);
    return discard(step, error);
  };
  // A replaced file keeps its permissions, never set-user-id or set-group-id:
  // the page's bytes must not become a program that runs as someone else.
  struct stat existing {};
  // A mode of 04755 becomes 0755. If stat finds no file, the 0600 stays.
  if (stat(file.c_str(), &existing) == 0 &&
      fchmod(fd, existing.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) != 0)
    return abandon("open", errno);
  // write may take fewer bytes than asked, so each round goes on from done.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("write", errno);
    done += static_cast<std::size_t>(n);
  }
  // Before the rename, or a crash could leave the new name on content that never reached the disk.
  if (fsync(fd) != 0) return abandon("write", errno);
  if (close(fd) != 0) return discard("write", errno);
  if (rename(temporary.c_str(), file.c_str()) != 0) return discard("rename", errno);
  return {};
}

vusk::Returned<std::string> updateFlow(const UpdateSteps& steps) {
  // One deadline spans the whole flow: 10 s of checking and 200 s at the prompt leave 90 s of the
  // default 300 for installing.
  const vusk::update::Deadline deadline{std::chrono::steady_clock::now() + steps.allowed};
  using Text = vusk::Returned<std::string>;
  if (!steps.enabled()) return {"当前版本未启用更新", std::nullopt};
  auto checked = steps.check(deadline);
  if (checked.error) return Text::fail(*checked.error);
  if (!checked.value) return {"已是最新版本", std::nullopt};
  const vusk::update::Offer& offer = *checked.value;
  auto answer = steps.prompt({0,
                              "Vemra",
                              "发现新版本 " + offer.version,
                              "更新后将重新启动，请先保存图纸。",
                              {"更新并重启", "稍后"}});
  if (answer.error) return Text::fail(*answer.error, "已取消");
  if (answer.value != 0) return {"已取消", std::nullopt};
  // The prompt takes no deadline, so the time is checked again here before anything is installed.
  if (deadline.passed()) return Text::fail(std::string(vusk::update::deadlineExceeded));
  if (const auto installed = steps.install(offer, deadline); installed.error)
    return Text::fail(*installed.error);
  steps.relaunch();
  return {"更新完成", std::nullopt};
}

vusk::Returned<bool> Save(const vusk::CallContext& context, std::string ext, std::string b64) {
  return saveFlow(ext, std::move(b64),
                  {[&](const vusk::SaveDialogOptions& options) {
                     return vusk::saveDialog(context.window, options);
                   },
                   writeFile});
}

vusk::Returned<std::string> Update(const vusk::CallContext&) {
  return updateFlow(
      {[] { return vusk::update::enabled(); },
       [](const vusk::update::Deadline& deadline) { return vusk::update::check(deadline); },
       vusk::messageDialog,
       [](const vusk::update::Offer& offer, const vusk::update::Deadline& deadline) {
         return vusk::update::install(offer, deadline);
       },
       vusk::relaunch});
}

void bindStudio() {
  vusk::bind("Studio.Save", vusk::method(&Save));
  vusk::bind("Studio.Update", vusk::method(&Update));
}

}  // namespace vemra
