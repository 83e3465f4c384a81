/* The SANE 1.0 application binary interface: the types, codes, records and
 * entry points a backend library shares with every SANE front end. Written
 * for this project from the public standard; C-compatible so that a C front
 * end (or a test loader) can use it as it is. */
#ifndef SCANKIT_SANE_ABI_H
#define SCANKIT_SANE_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

#define SANE_CURRENT_MAJOR 1
#define SANE_CURRENT_MINOR 0
/* Packs major into the top 8 bits, minor into the next 8 and build into the low 16, so 1.0.3
   becomes 0x01000003. The masks drop what doesn't fit: a build of 65536 wraps to 0 instead of
   spilling into the minor number. */
#define SANE_VERSION_CODE(major, minor, build)                                                     \
    ((((SANE_Word)(major)&0xff) << 24) | (((SANE_Word)(minor)&0xff) << 16) |                       \
     ((SANE_Word)(build)&0xffff))
/* The mask after the shift matters because SANE_Word is signed: a major of 128 or more sets the
   sign bit, and the shift would otherwise bring copies of it down. */
#define SANE_VERSION_MAJOR(code) ((((SANE_Word)(code)) >> 24) & 0xff)
#define SANE_VERSION_MINOR(code) ((((SANE_Word)(code)) >> 16) & 0xff)

typedef unsigned char SANE_Byte;
typedef int SANE_Word;
/* Booleans, integers and fixed-point numbers are one and the same C type, so the compiler won't
   catch a fixed-point value passed where an integer is meant. */
typedef SANE_Word SANE_Bool;
typedef SANE_Word SANE_Int;
typedef SANE_Word SANE_Fixed;
typedef char SANE_Char;
typedef SANE_Char* SANE_String;
typedef const SANE_Char* SANE_String_Const;
typedef void* SANE_Handle;

#define SANE_FALSE 0
#define SANE_TRUE 1

#define SANE_FIXED_SCALE_SHIFT 16
/* The cast truncates toward zero: 0.1 becomes 6553, not 6554, and reads back slightly below 0.1.
   The integer part has 16 bits with its sign, so v must stay below 32768. */
#define SANE_FIX(v) ((SANE_Word)((v) * (1 << SANE_FIXED_SCALE_SHIFT)))
#define SANE_UNFIX(v) ((double)(v) / (1 << SANE_FIXED_SCALE_SHIFT))

typedef enum {
    SANE_STATUS_GOOD = 0,
    SANE_STATUS_UNSUPPORTED = 1,
    SANE_STATUS_CANCELLED = 2,
    SANE_STATUS_DEVICE_BUSY = 3,
    SANE_STATUS_INVAL = 4,
    SANE_STATUS_EOF = 5,
    SANE_STATUS_JAMMED = 6,
    SANE_STATUS_NO_DOCS = 7,
    SANE_STATUS_COVER_OPEN = 8,
    SANE_STATUS_IO_ERROR = 9,
    SANE_STATUS_NO_MEM = 10,
    SANE_STATUS_ACCESS_DENIED = 11
} SANE_Status;

typedef enum {
    SANE_TYPE_BOOL = 0,
    SANE_TYPE_INT = 1,
    SANE_TYPE_FIXED = 2,
    SANE_TYPE_STRING = 3,
    SANE_TYPE_BUTTON = 4,
    SANE_TYPE_GROUP = 5
} SANE_Value_Type;

typedef enum {
    SANE_UNIT_NONE = 0,
    SANE_UNIT_PIXEL = 1,
    SANE_UNIT_BIT = 2,
    SANE_UNIT_MM = 3,
    SANE_UNIT_DPI = 4,
    SANE_UNIT_PERCENT = 5,
    SANE_UNIT_MICROSECOND = 6
} SANE_Unit;

/* Tells which member of the descriptor's constraint union may be read; with NONE, none of them
   holds a meaning. */
typedef enum {
    SANE_CONSTRAINT_NONE = 0,
    SANE_CONSTRAINT_RANGE = 1,
    SANE_CONSTRAINT_WORD_LIST = 2,
    SANE_CONSTRAINT_STRING_LIST = 3
} SANE_Constraint_Type;

typedef enum {
    SANE_ACTION_GET_VALUE = 0,
    SANE_ACTION_SET_VALUE = 1,
    SANE_ACTION_SET_AUTO = 2
} SANE_Action;

typedef enum {
    SANE_FRAME_GRAY = 0,
    SANE_FRAME_RGB = 1,
    SANE_FRAME_RED = 2,
    SANE_FRAME_GREEN = 3,
    SANE_FRAME_BLUE = 4
} SANE_Frame;

/* Option capabilities. */
#define SANE_CAP_SOFT_SELECT (1 << 0)
#define SANE_CAP_HARD_SELECT (1 << 1)
#define SANE_CAP_SOFT_DETECT (1 << 2)
#define SANE_CAP_EMULATED (1 << 3)
#define SANE_CAP_AUTOMATIC (1 << 4)
#define SANE_CAP_INACTIVE (1 << 5)
#define SANE_CAP_ADVANCED (1 << 6)
/* Active is the absence of a bit, settable the presence of one: a cap of 0 is active yet not
   settable. */
#define SANE_OPTION_IS_ACTIVE(cap) (((cap)&SANE_CAP_INACTIVE) == 0)
#define SANE_OPTION_IS_SETTABLE(cap) (((cap)&SANE_CAP_SOFT_SELECT) != 0)

/* What a sane_control_option call changed beyond the value asked for. */
#define SANE_INFO_INEXACT (1 << 0)
#define SANE_INFO_RELOAD_OPTIONS (1 << 1)
#define SANE_INFO_RELOAD_PARAMS (1 << 2)

typedef struct {
    SANE_String_Const name;
    SANE_String_Const vendor;
    SANE_String_Const model;
    SANE_String_Const type;
} SANE_Device;

typedef struct {
    SANE_Word min;
    SANE_Word max;
    SANE_Word quant; /* 0: any value between min and max */
} SANE_Range;

typedef struct {
    SANE_String_Const name;
    SANE_String_Const title;
    SANE_String_Const desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;
    SANE_Int cap;
    SANE_Constraint_Type constraint_type;
    /* These are borrowed pointers, so the storage behind them must outlive the descriptor and stay
       in place. A word list of three resolutions is {3, 300, 600, 1200}. */
    union {
        const SANE_String_Const* string_list; /* null-terminated */
        const SANE_Word* word_list;           /* [0] = number of words that follow */
        const SANE_Range* range;
    } constraint;
} SANE_Option_Descriptor;

/* ScanReader sizes its buffers by bytes_per_line and counts down from lines, so a frame handed to
   it needs a known, positive line count. */
typedef struct {
    SANE_Frame format;
    SANE_Bool last_frame;
    SANE_Int bytes_per_line;
    SANE_Int pixels_per_line;
    SANE_Int lines; /* -1: not known before the scan ends */
    SANE_Int depth;
} SANE_Parameters;

#define SANE_MAX_USERNAME_LEN 128
#define SANE_MAX_PASSWORD_LEN 128

typedef void (*SANE_Auth_Callback)(SANE_String_Const resource, SANE_Char* username,
                                   SANE_Char* password);

#ifdef __cplusplus
}
#endif

#endif
