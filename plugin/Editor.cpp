/*
 * Builds the plug-in's editor: the background, a two-frame switch for the transmission parameter,
 * an initially empty loudness readout and a version label. It then binds the editor to the
 * plug-in. It returns the readout so the caller can update its text.
 */
#include "Editor.h"

#include "ICairoText.h"
#include "IControl.h"
#include "IGraphics.h"
#include "IPlugBase.h"
#include "PlugIdentity.h"
#include "ResourceIds.h"

#include <cstdio>

ICairoText* ComposeEditor(IPlugBase* plug)
{
  IGraphics* editor = CreateEditorGraphics(plug, kEditorWidth, kEditorHeight, 0);
  editor->SetBackgroundBitmap(BKG_ID, BKG_FN);

  const FrameBitmap switchBitmap = editor->LoadFrameBitmap(BUTTON_ID, BUTTON_FN, 2, false);
  editor->AddControl(new ISwitchControl(plug, 140, 139, kEnableTransmission, switchBitmap,
                                        IChannelBlend(IChannelBlend::kBlendNone, 1.0f)));

  ICairoText* readout = new ICairoText(plug, plug->GetCairoSurfaceHost(), IRECT(15, 139, 115, 189), "",
                                       IColor(255, 255, 205, 64));
  editor->AddControl(readout);

  const int version = plug->GetEffectVersion(false);
  char versionText[32];
  // The version packs major, minor and patch into 16, 8 and 8 bits, so 0x00010100 prints as
  // v1.1.0.
  std::snprintf(versionText, sizeof versionText, "v%d.%d.%d", (version >> 16) & 0xFFFF, (version >> 8) & 0xFF,
                version & 0xFF);
  editor->AddControl(new ICairoText(plug, plug->GetCairoSurfaceHost(), IRECT(178, 232, 236, 252), versionText,
                                    IColor(200, 255, 255, 255)));

  plug->BindGraphics(editor);
  return readout;
}
