// The Cocoa view factory: hosts find this class by the name the Cocoa UI
// property gives, make one and ask it for the editor's view.
#import <AudioUnit/AUCocoaUIView.h>

#include "IGraphics.h"
#include "IGraphicsMacView.h"
#include "IPlugAU.h"

@interface VadrikNUBA_Send_View : NSObject <AUCocoaUIBase> {
  void* mPlug;  // the plug-in the last view was made for; not owned
}
@end

@implementation VadrikNUBA_Send_View

// [main thread] after alloc
- (id)init {
  mPlug = NULL;
  return [super init];
}

// [main thread] while the Audio Unit is open: a new view of its editor, or nil
- (NSView*)uiViewForAudioUnit:(AudioUnit)inAudioUnit withSize:(NSSize)inPreferredSize {
  (void)inPreferredSize;  // the editor has one fixed size
  void* plug = NULL;
  UInt32 size = sizeof plug;
  if (AudioUnitGetProperty(inAudioUnit, kIPlugAUPluginPointerProperty, kAudioUnitScope_Global, 0, &plug, &size) !=
      noErr)
    return nil;
  mPlug = plug;
  if (!plug) return nil;
  IPlugAU* pPlug = static_cast<IPlugAU*>(plug);
  IGraphics* editor = pPlug->GetGUI();
  if (!editor) return nil;
  NSView* view = static_cast<NSView*>(OpenEditorView(editor, NULL));
  // Paired with the EditorClosed the view tells when it lets go: none
  // without a view.
  if (view) pPlug->EditorOpened();
  return view;
}

// [main thread]
- (unsigned)interfaceVersion {
  return 0;
}

// [any thread]
- (NSString*)description {
  return [NSString stringWithCString:"VadrikNUBA_Send View" encoding:NSUTF8StringEncoding];
}

@end
