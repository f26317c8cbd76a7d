#pragma once
// The window toolkit: XML-skinned windows and controls over Win32 and GDI (namespace DuiLib).
// The skin vocabulary is described in README.md beside this file.

#include "compat/duilib/ui_builder.h"
#include "compat/duilib/ui_button.h"
#include "compat/duilib/ui_combo.h"
#include "compat/duilib/ui_container.h"
#include "compat/duilib/ui_control.h"
#include "compat/duilib/ui_defs.h"
#include "compat/duilib/ui_edit.h"
#include "compat/duilib/ui_label.h"
#include "compat/duilib/ui_manager.h"
#include "compat/duilib/ui_render.h"
#include "compat/duilib/ui_string.h"
#include "compat/duilib/ui_window.h"
