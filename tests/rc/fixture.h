// Identifiers for fixture.rc.  In a header only the directives count: the
// C below them is skipped, as a resource compiler does.
#define IDM_OPEN    100
#define IDM_QUIT    0x2A
#define IDM_RECENT  (IDM_OPEN + 1)
#define IDC_NAME    200
#define IDC_PICTURE 201
#define IDC_CUSTOM  202
#define IDC_RIGHT   203
#define IDC_LOUD    204
#define MAKE_ID(x)  ((x) + 1000)

extern int not_a_resource_statement; /* ignored */
static const char *also_ignored = "BITMAP";
