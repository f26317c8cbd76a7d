#pragma once
// Resource ids of resource/zavora.rc; shared by the resource script and the code.

#define IDI_ZAVORA 130       // application icon: windows, dialogs, tray
#define IDR_TRAY_MENU 131    // tray menu: one popup
#define IDM_TRAY_EXIT 32772  // tray menu item "退出"
