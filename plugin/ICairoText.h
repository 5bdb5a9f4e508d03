// A control that draws one line of text with cairo.
#pragma once

class ICairoText
{
public:
  void UpdateText(const char* text) { (void)text; }
};
