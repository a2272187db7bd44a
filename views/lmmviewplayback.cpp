// TLumoraMView's single-entry display: switching the visible frame and playing the entries one
// after another, each for its delay time, on the main thread's timer.
#include <algorithm>
#include <cmath>

#include "platform/filenames.h"
#include "views/lmmview.h"

namespace lumora {

namespace {

// A frame of a GIF file (also a page "<file>::<k>" of one).
bool is_gif_frame(const std::string& fileName) {
  return SameText(ExtractFileExt(fileName.substr(0, fileName.find("::"))), ".gif");
}

}  // namespace

void TLumoraMView::SetVisibleFrame(int index) {
  if (!IsValidIndex(index) || index == FVisibleFrame) return;
  FVisibleFrame = index;
  update();  // there is no transition engine, so the new frame simply replaces the old one
}

void TLumoraMView::SetPlaying(bool playing) {
  if (playing == FPlaying) return;
  FPlaying = playing;
  if (playing) {
    FModeBeforePlaying = FDisplayMode;
    FSelectedBeforePlaying = FSelectedImage;
    FSelectionBeforePlaying = FSelection;
    SetDisplayMode(TLMMDisplayMode::mdSingle);
    FPlayTimer.SetInterval(1);  // the first frame as soon as the event loop runs
    FPlayTimer.SetEnabled(true);
    return;
  }
  FPlayTimer.SetEnabled(false);
  FSelectedImage = IsValidIndex(FSelectedBeforePlaying) ? FSelectedBeforePlaying : -1;
  FSelection = std::move(FSelectionBeforePlaying);
  std::erase_if(FSelection, [this](int index) { return !IsValidIndex(index); });
  SetDisplayMode(FModeBeforePlaying);
}

void TLumoraMView::PlayTick() {
  if (!FPlaying) return;
  if (ImageCount() == 0) {
    SetPlaying(false);
    return;
  }
  const int frame = std::clamp(FVisibleFrame, 0, ImageCount() - 1);
  FVisibleFrame = frame;
  bool showFrame = true;
  if (OnPlayFrame) OnPlayFrame(*this, frame, showFrame);
  if (!FPlaying) return;  // the handler stopped playback
  if (showFrame) repaint();
  int next = frame + 1;
  if (next >= ImageCount()) {
    next = 0;
    FVisibleFrame = 0;
    NotifyListeners(kViewNotifyChanged);
    if (!FPlayLoop) {
      SetPlaying(false);
      return;
    }
  }
  FVisibleFrame = next;
  // A frame that was not shown is followed at once.
  FPlayTimer.SetInterval(showFrame ? FrameDelay(frame) : 1);
  FPlayTimer.SetEnabled(true);
}

int TLumoraMView::FrameDelay(int index) const {
  const double delay = std::round(ImageDelayTime(index));
  if (delay <= 0 && is_gif_frame(ImageFileName(index))) return 100;
  return static_cast<int>(std::clamp(delay, 10.0, 2147483647.0));
}

}  // namespace lumora
