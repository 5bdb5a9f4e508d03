// What the editor's readout shows, for hosts that have no screen to show the
// editor on (our host program prints it).
#import <Foundation/Foundation.h>

#include "IGraphicsMacView.h"

#include "ICairoText.h"
#include "IGraphics.h"
#include "VadrikNUBA_Send.h"

@interface IGraphicsCocoaView (VadrikReadout)
// host's UI thread, after -redrawIfDirty: the loudness text the readout drew
// last ("" before the first block).
- (NSString*)readoutText;
@end

@implementation IGraphicsCocoaView (VadrikReadout)

- (NSString*)readoutText {
  auto* plug = static_cast<VadrikNUBA_Send*>([self editor]->GetPlug());
  ICairoText* readout = plug ? plug->Readout() : nullptr;
  if (!readout) return nil;
  return [NSString stringWithUTF8String:readout->PaintedText()];
}

@end
