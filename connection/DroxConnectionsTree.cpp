/*
 * Builds a two-level tree from droxd's hardware and net lists for choosing a connection: hardware
 * entries sorted by handle, each with its nets as children, then one "Internal" entry for nets
 * whose hardware is not listed. UpdateItems opens its own session, lists, calls Fill and reads
 * each net's bit rate. SelectionCode and MayContinue judge an entry against the current
 * connection, InitialSelection picks an index path to preselect, and At resolves such a path.
 */
#include "DroxConnectionsTree.h"

#include <algorithm>

#include "Paths.h"

namespace kelo::connection {

using drox::THandle;

// Only hardware entries with more than one channel get a channel suffix, as in "USB1, Channel 2".
std::string TTreeNodeData::Text() const {
  if (Kind == tnkInternal) return Name;
  if (Kind == tnkNet) return Name;
  if (ChannelCount > 1) return Name + ", Channel " + std::to_string(Channel);
  return Name;
}

// Language 7 gives the German word; any other gives English.
std::string InternalRootText(int language) { return language == 7 ? "Intern" : "Internal"; }

// Replaces the whole tree; the lookups give 0 clients and no CAN FD for a net handle not in the
// list.
void TDroxConnectionsTree::Fill(const std::vector<drox::THardwareInfo>& hardware,
                                const std::vector<drox::TNetInfo>& nets) {
  FItems.clear();
  auto clients_of = [&nets](THandle net) -> uint32_t {
    for (const auto& n : nets)
      if (n.handle == net) return n.client_count;
    return 0;
  };
  auto fd_of = [&nets](THandle net) {
    for (const auto& n : nets)
      if (n.handle == net) return n.fd;
    return false;
  };
  std::vector<drox::THardwareInfo> hw_sorted = hardware;
  // A sorted copy, so the items run by hardware handle while the caller's list stays as it is.
  std::sort(hw_sorted.begin(), hw_sorted.end(), [](const auto& a, const auto& b) { return a.handle < b.handle; });
  for (const auto& h : hw_sorted) {
    TTreeNodeData e;
    e.Kind = tnkHardware;
    e.m_hardwareHandle = h.handle;
    e.m_netHandle = h.net;
    e.Name = h.name;
    e.Channel = h.channel;
    e.ChannelCount = h.channel_count;
    e.HardwareKind = h.kind;
    e.BitrateFixed = h.bitrate_fixed;
    e.BusState = h.bus_state;
    // Both are taken from the net the hardware currently runs; a hardware without a net shows no
    // CAN FD and no clients.
    e.Fd = h.net != 0 && fd_of(h.net);
    e.ClientCount = h.net != 0 ? clients_of(h.net) : 0;
    // Every net on this hardware becomes a child, then the children are ordered by net handle.
    for (const auto& n : nets) {
      if (n.hardware != h.handle) continue;
      TTreeNodeData c;
      c.Kind = tnkNet;
      c.m_hardwareHandle = h.handle;
      c.m_netHandle = n.handle;
      c.Name = n.name;
      c.Fd = n.fd;
      c.ClientCount = n.client_count;
      c.SupportsFD = e.SupportsFD;
      e.Children.push_back(std::move(c));
    }
    std::sort(e.Children.begin(), e.Children.end(),
              [](const auto& a, const auto& b) { return a.m_netHandle < b.m_netHandle; });
    FItems.push_back(std::move(e));
  }
  TTreeNodeData internal;
  internal.Kind = tnkInternal;
  internal.Name = "Internal";
  // Nets whose hardware is missing from the list go under Internal, sorted by name; that entry is
  // added last and only when it has children.
  for (const auto& n : nets) {
    const bool has_hardware = std::any_of(hw_sorted.begin(), hw_sorted.end(), [&](const auto& h) { return h.handle == n.hardware; });
    if (has_hardware) continue;
    TTreeNodeData c;
    c.Kind = tnkNet;
    c.m_netHandle = n.handle;
    c.Name = n.name;
    c.Fd = n.fd;
    c.ClientCount = n.client_count;
    internal.Children.push_back(std::move(c));
  }
  std::sort(internal.Children.begin(), internal.Children.end(),
            [](const auto& a, const auto& b) { return a.Name < b.Name; });
  if (!internal.Children.empty()) FItems.push_back(std::move(internal));
}

// The tree is cleared first, so any failure leaves it empty. An empty runtime directory means the
// platform default; `error` is optional and is 0 on success.
bool TDroxConnectionsTree::UpdateItems(const std::string& runtime_dir, uint32_t* error) {
  FItems.clear();
  uint32_t result = 0;
  auto session = drox::TDroxSession::Open(runtime_dir.empty() ? platform::DroxRuntimeDir() : runtime_dir, true, &result);
  if (!session) {
    if (error) *error = result;
    return false;
  }
  std::vector<drox::THardwareInfo> hardware;
  std::vector<drox::TNetInfo> nets;
  result = session->ListHardware(&hardware);
  if (result == 0) result = session->ListNets(&nets);
  if (result != 0) {
    if (error) *error = result;
    return false;
  }
  Fill(hardware, nets);
  // The bit rates of the nets, as the bit-rate selection shows them.
  auto read = [&session](TTreeNodeData& e) {
    if (e.m_netHandle == 0) return;
    ReadNetBitrate(*session, e.m_netHandle, e.Bitrate);
    e.HasBitrate = true;
  };
  for (auto& item : FItems) {
    read(item);
    for (auto& child : item.Children) read(child);
  }
  if (error) *error = 0;
  return true;
}

namespace {

// Searches the top level only, where hardware entries live.
const TTreeNodeData* FindHardware(const std::vector<TTreeNodeData>& items, THandle hardware) {
  for (const auto& i : items)
    if (i.Kind == tnkHardware && i.m_hardwareHandle == hardware) return &i;
  return nullptr;
}

}  // namespace

// For hardware: a fixed bit rate comes first, then the connection's own hardware, which counts as
// in use only with another client besides it. For a net: it must fit its hardware, and a hardware
// running another net allows it only when that net has no clients or only this connection on it.
TSelectionCode TDroxConnectionsTree::SelectionCode(const TTreeNodeData& entry, const TDroxConnection& connection,
                                                   const std::vector<TTreeNodeData>& items) {
  const bool own_hardware = connection.IsConnected() && connection.m_hardwareHandle != 0 &&
                            connection.m_hardwareHandle == entry.m_hardwareHandle;
  if (entry.Kind == tnkHardware) {
    if (entry.BitrateFixed) return scBitrateFixed;
    if (own_hardware) return entry.ClientCount > 1 ? scHardwareInUse : scUsable;
    // Another program's running net blocks the newer interface only when it needs CAN FD and the
    // hardware lacks it.
    if (entry.IsRunning() && entry.ClientCount > 0) {
      if (!entry.IsV4Device) return scHardwareInUse;
      // Through the newer interface: joinable unless the running net needs what the hardware lacks.
      return (entry.Fd && !entry.SupportsFD) ? scHardwareBlocked : scHardwareInUse;
    }
    return scUsable;
  }
  if (entry.Kind != tnkNet) return scNetNotUsable;
  if (entry.m_hardwareHandle == 0) return scUsable;  // a net without hardware
  const TTreeNodeData* hw = FindHardware(items, entry.m_hardwareHandle);
  // A net whose hardware is not in the tree cannot be used.
  if (!hw) return scNetNotUsable;
  if (entry.Fd && !hw->SupportsFD) return scNetNotUsable;
  if (hw->m_netHandle == 0 || hw->m_netHandle == entry.m_netHandle) return scUsable;
  // The hardware runs another net: usable only when that net is the connection's own and nobody
  // else is on it.
  if (own_hardware && connection.m_netHandle == hw->m_netHandle && hw->ClientCount <= 1) return scUsable;
  if (hw->ClientCount == 0) return scUsable;
  return scNetNotUsable;
}

// Hardware in use or with a fixed bit rate may still be chosen; blocked hardware may not, a net
// only when usable, and the Internal entry never.
bool TDroxConnectionsTree::MayContinue(const TTreeNodeData& entry, TSelectionCode code) {
  if (entry.Kind == tnkHardware) return code == scUsable || code == scBitrateFixed || code == scHardwareInUse;
  if (entry.Kind == tnkNet) return code == scUsable;
  return false;
}

// Returns {i} for a top-level entry or {i, j} for a child, trying the listed preferences in order;
// an empty tree gives an empty path. The final {0} picks the first entry, which is Internal when
// no hardware is listed.
std::vector<int> TDroxConnectionsTree::InitialSelection(const TDroxConnection& connection,
                                                        THandle last_hardware) const {
  if (FItems.empty()) return {};
  const THandle hw = connection.m_hardwareHandle;
  const THandle net = connection.IsConnected() ? connection.m_netHandle : 0;
  // 1. The connection's hardware and net.
  if (net != 0 && hw != 0) {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].Kind == tnkHardware && FItems[i].m_hardwareHandle == hw)
        for (size_t j = 0; j < FItems[i].Children.size(); ++j)
          if (FItems[i].Children[j].m_netHandle == net) return {int(i), int(j)};
  }
  // 2. The last selected hardware.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (last_hardware != 0 && FItems[i].Kind == tnkHardware && FItems[i].m_hardwareHandle == last_hardware)
      return {int(i)};
  // 3. The connection's net, wherever it is.
  if (net != 0)
    for (size_t i = 0; i < FItems.size(); ++i)
      for (size_t j = 0; j < FItems[i].Children.size(); ++j)
        if (FItems[i].Children[j].m_netHandle == net) return {int(i), int(j)};
  // 4. The connection's hardware.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (hw != 0 && FItems[i].Kind == tnkHardware && FItems[i].m_hardwareHandle == hw) return {int(i)};
  // 5. The first hardware; 6. the first entry.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Kind == tnkHardware) return {int(i)};
  return {0};
}

// Walks the path one level per index, so {1, 0} is the first child of the second entry; an empty
// path or any index out of range gives nullptr.
const TTreeNodeData* TDroxConnectionsTree::At(const std::vector<int>& path) const {
  const std::vector<TTreeNodeData>* level = &FItems;
  const TTreeNodeData* node = nullptr;
  for (int index : path) {
    if (index < 0 || size_t(index) >= level->size()) return nullptr;
    node = &(*level)[size_t(index)];
    level = &node->Children;
  }
  return node;
}

}  // namespace kelo::connection
