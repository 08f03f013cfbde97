#pragma once

#include "ui/toolwindows/ToolboxBase.h"

// The empty panel of the grid placement: the tool window shows its title, description and
// OK/Cancel around it while the lens panel has asked for the grid.
class ToolboxGridAlign : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxGridAlign(ToolboxDialog* owner);
    QWidget* widget() override { return content_; }

private:
    QWidget* content_ = nullptr;
};
