#include "ui/toolwindows/ToolboxGridAlign.h"

ToolboxGridAlign::ToolboxGridAlign(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget()) {}
