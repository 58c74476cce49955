// Identifiers shared by korvane.rc and the program.

// Menu commands
#define IDM_EXIT            10000
#define IDM_OSCILLOSCOPE    10010
#define IDM_SPECTRUM        10011
#define IDM_FOLDING         10012
#define IDM_STING           10013
#define IDM_BAR             10014
#define IDM_DEVICE_INFO     10020
#define IDM_ABOUT           10021

// Device information dialog
#define IDC_DEV_VERSION     10101
#define IDC_DEV_NAME        10102
#define IDC_RATE_11K        10103
#define IDC_RATE_22K        10104
#define IDC_RATE_44K        10105
#define IDC_DEV_STEREO      10106

// About dialog
#define IDC_ABOUT_VERSION   20000
