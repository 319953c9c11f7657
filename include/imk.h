/* Image toolkit: image records behind small handles, error reporting, colour
 * maps, pixel-format conversions and their look-up tables.
 *
 * Every operation returns a u32: 0 or a value up to 0xFFFF is success (a
 * handle or a value), a value with bit 28 set is an error code
 * 0x10000000 | class << 16 | detail. Failures are reported through the
 * installable error handler before the operation returns.
 */
#ifndef IMK_H
#define IMK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__cplusplus)
#define IMK_EXTERN_C extern "C"
#else
#define IMK_EXTERN_C extern
#endif
#if defined(__GNUC__)
#define IMK_API IMK_EXTERN_C __attribute__((visibility("default")))
#else
#define IMK_API IMK_EXTERN_C
#endif

/* ------------------------------------------------------------------------ */
/* Handles, pixel formats, identifiers                                       */
/* ------------------------------------------------------------------------ */

#define IMK_MAX_IMAGES 65535u /* handles run from 1 to 0xFFFF */
#define IMK_ALL_IMAGES 0x10001u
#define IMK_TIDY_UP 0x10002u

#define IMK_VERSION 0x44200u

typedef enum eIMK_PixelFormat {
    IMK_FORMAT_NONE = 0,
    IMK_BILEVEL = 1,
    IMK_Y8 = 2,
    IMK_PALETTED = 3,
    IMK_RGB8 = 4,
    IMK_RGB15 = 5,
    IMK_RGB16 = 6,
    IMK_RGB24 = 7,
    IMK_BGR24 = 8,
    IMK_RGBX32 = 9,
    IMK_BGRX32 = 10,
    IMK_XBGR32 = 11,
    IMK_YUV422 = 12,
    IMK_CMYK32 = 13,
    IMK_Y16 = 14,
    IMK_XRGB32 = 15,
    IMK_PALETTED_EXPAND = 105, /* destination request of IMK_image_convert only */
    IMK_YUV411 = 106,
    IMK_HSI = 108
} eIMK_PixelFormat;

/* Parameter identifiers (IMK_image_get_parameter / IMK_image_set_parameter). */
#define IMK_PARAM_FORMAT 10
#define IMK_PARAM_WIDTH 11
#define IMK_PARAM_HEIGHT 12
#define IMK_PARAM_DEPTH 13
#define IMK_PARAM_STRIP_LINES 14
#define IMK_PARAM_BYTES_PER_LINE 15
#define IMK_PARAM_STRIP_SIZE 16
#define IMK_PARAM_DATA_WIDTH 17
#define IMK_PARAM_FRAME_COUNT 18
#define IMK_PARAM_CURRENT_FRAME 19
#define IMK_PARAM_CMAP_SIZE 20
#define IMK_PARAM_JPEG_LENGTH 21
#define IMK_PARAM_VERSION 22
#define IMK_PARAM_FIELD 23
#define IMK_PARAM_ALIGNMENT 24
#define IMK_PARAM_OUTPUT_ALIGNMENT 25
#define IMK_PARAM_SAMPLES_PER_PIXEL 26

/* Pointer identifiers (IMK_image_get_ptr / IMK_image_set_ptr). */
#define IMK_PTR_DATA 100
#define IMK_PTR_CMAP 101
#define IMK_PTR_JPEG_DATA 102
#define IMK_PTR_JPEG_POSITION 103
#define IMK_PTR_RECORD 104
#define IMK_PTR_JPEG 105
#define IMK_PTR_JPEG_BLOCK 106

/* Flag bits (IMK_image_set_flags / IMK_image_get_flags). */
#define IMK_FLAG_LOCKED 0x01u
#define IMK_FLAG_JPEG 0x02u
#define IMK_FLAG_DIB 0x04u
#define IMK_FLAG_LUT 0x10u
#define IMK_FLAG_FIELD 0x20u
#define IMK_FLAG_DITHER 0x80u
#define IMK_FLAG_OMIT_DHT 0x200u

/* Strip modes of every strip operation. */
#define IMK_STRIP_PROCESS 3
#define IMK_STRIP_FINISH 4

#define IMK_NAME_LENGTH 128

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

struct Tjpeg; /* the JPEG structure of a JPEG image (JPEG section below) */

typedef struct tIMK_CmapCell {
    uint32_t code;  /* cell code */
    uint32_t count; /* pixels counted into the cell */
    uint32_t entry; /* colour-map entry assigned, 0xFFFFFFFF = none */
} tIMK_CmapCell;

#define IMK_CMAP_CELLS 4096
#define IMK_CMAP_NO_ENTRY 0xFFFFFFFFu

/* Colour statistics of an image, made by IMK_cmap_generate. */
typedef struct tIMK_CmapInfo {
    tIMK_CmapCell cells[IMK_CMAP_CELLS];
    uint32_t cells_in_use;
    uint8_t red_bits;
    uint8_t green_bits;
    uint8_t blue_bits;
    uint8_t grey_bits;
    uint16_t entries_to_generate;
    uint32_t distinct_colours;
    uint16_t coverage; /* percent of the pixels whose cell received an entry */
    uint16_t reserved[2];
} tIMK_CmapInfo;

#define IMK_CMAP_ENTRIES 256
#define IMK_CMAP_BYTES (IMK_CMAP_ENTRIES * 4) /* red, green, blue, spare byte */

typedef struct tIMK_Image {
    uint16_t format;     /* eIMK_PixelFormat, 0 = not set */
    uint16_t data_width; /* significant bits per sample */
    char text[IMK_NAME_LENGTH];
    char in_filename[IMK_NAME_LENGTH];
    char out_filename[IMK_NAME_LENGTH];
    uint32_t width;
    uint32_t height;
    uint16_t depth;     /* bits per pixel */
    uint32_t alignment; /* lines padded to a multiple of this many bytes */
    uint32_t output_alignment;
    uint32_t skip_bytes; /* padding at the end of each line */
    uint32_t frame_count;
    uint32_t current_frame;
    uint8_t* data; /* pixel data of the current strip */
    uint64_t data_companion;
    uint32_t strip_size; /* lines in strip x bytes per line */
    uint32_t flags;
    uint16_t cmap_size; /* entries in use, 0..256 */
    uint8_t* cmap;      /* IMK_CMAP_ENTRIES entries of 4 bytes */
    tIMK_CmapInfo* cmap_info;
    uint32_t lines_in_strip;
    uint32_t bytes_per_line;
    uint16_t field; /* field/frame word, 0 = a whole frame */
    struct Tjpeg* jpeg;
} tIMK_Image;

/* ------------------------------------------------------------------------ */
/* Error codes, handler and library lock                                     */
/* ------------------------------------------------------------------------ */

#define IMK_OK 0u
#define IMK_ERR_NOT_IMK 0x10010000u
#define IMK_ERR_INTERNAL 0x10020000u
#define IMK_ERR_BAD_PARAMETER 0x10030000u
#define IMK_ERR_INVALID_HANDLE 0x10040000u
#define IMK_ERR_CORRUPT_IMAGE 0x10050000u
#define IMK_ERR_NO_MEMORY 0x10060000u
#define IMK_ERR_NOT_SUPPORTED 0x10070000u
#define IMK_ERR_NO_HANDLES 0x10080000u
#define IMK_ERR_OPEN_FAILED 0x10090000u
#define IMK_ERR_CLOSE_FAILED 0x100A0000u
#define IMK_ERR_INVALID_STATE 0x100B0000u
#define IMK_ERR_UNEXPECTED 0x100C0000u
#define IMK_ERR_SYSTEM_CALL 0x100D0000u

#define IMK_IS_ERROR(code) (((code)&0xFF000000u) == 0x10000000u)

/* Reporting channel every toolkit report uses. */
#define IMK_ERR_CHANNEL 1u

typedef uint32_t (*tIMK_ErrHandler)(uint32_t channel, const char* function, uint32_t code, const char* message);

IMK_API void IMK_ErrProcess(uint32_t channel, const char* function, uint32_t code, const char* message);
IMK_API uint32_t IMK_ErrHandlerInstall(tIMK_ErrHandler handler);
IMK_API uint32_t IMK_ErrHandlerDefault(uint32_t channel, const char* function, uint32_t code, const char* message);
IMK_API uint32_t IMK_CriticalSectionInit(void);
IMK_API uint32_t IMK_CriticalSectionBegin(void);
IMK_API uint32_t IMK_CriticalSectionEnd(void);

/* ------------------------------------------------------------------------ */
/* Image records and handles                                                 */
/* ------------------------------------------------------------------------ */

IMK_API uint32_t IMK_image_create(void);
IMK_API uint32_t IMK_image_destroy(uint32_t image);
IMK_API uint32_t IMK_ImageUnlockAndDestroy(uint32_t image);
IMK_API uint32_t IMK_image_set_parameter(uint32_t image, uint16_t id, uint32_t value);
IMK_API uint32_t IMK_image_get_parameter(uint32_t image, uint16_t id);
IMK_API uint32_t IMK_image_set_ptr(uint32_t image, uint16_t id, void* pointer);
IMK_API void* IMK_image_get_ptr(uint32_t image, uint16_t id);
IMK_API uint32_t IMK_image_set_flags(uint32_t image, uint32_t bits, uint32_t set);
IMK_API uint32_t IMK_image_get_flags(uint32_t image, uint32_t bits);
IMK_API uint32_t IMK_image_check(uint32_t image);
IMK_API uint32_t IMK_image_calc_skip_bytes(uint32_t width, uint16_t depth, uint32_t alignment);
IMK_API uint32_t IMK_image_calc_total_strips(uint32_t image);
IMK_API uint32_t IMK_image_malloc_a_strip(uint32_t image);
IMK_API uint32_t IMK_image_free_data(uint32_t image);
IMK_API uint8_t* IMK_image_create_cmap(void);
IMK_API uint32_t IMK_image_set_infilename(uint32_t image, const char* name);
IMK_API uint32_t IMK_image_set_outfilename(uint32_t image, const char* name);
IMK_API char* IMK_image_get_infilename(uint32_t image);
IMK_API char* IMK_image_get_outfilename(uint32_t image);
IMK_API uint32_t IMK_copy_outfilename(uint32_t destination, uint32_t source);
IMK_API uint32_t IMK_get_width(uint32_t image);
IMK_API uint32_t IMK_get_height(uint32_t image);
IMK_API uint32_t IMK_get_depth(uint32_t image);
IMK_API uint32_t IMK_get_bytes_per_line(uint32_t image);
IMK_API uint32_t IMK_get_lines_this_strip(uint32_t image);
IMK_API uint32_t IMK_Init(void);
IMK_API uint32_t IMK_InitLibrary(void);

/* ------------------------------------------------------------------------ */
/* Copy, move and make                                                       */
/* ------------------------------------------------------------------------ */

IMK_API uint32_t IMK_image_copy_parameters(uint32_t source, uint32_t destination);
IMK_API uint32_t IMK_image_copy_parameters_raw(uint32_t source, uint32_t destination);
IMK_API uint32_t IMK_image_copy(uint32_t source, uint32_t destination);
IMK_API uint32_t IMK_image_move(uint32_t source, uint32_t destination);
IMK_API uint32_t IMK_ImageMake(uint32_t image, int32_t width, int32_t height, uint16_t format, uint32_t colour);
IMK_API void* IMK_malloc_N_lines(uint32_t image, uint16_t lines);

/* ------------------------------------------------------------------------ */
/* Byte-order I/O, counted allocation, command-line splitting                */
/* ------------------------------------------------------------------------ */

/* Stream readers answer 0xFFFFFFFF when the stream ends inside the value. */
IMK_API uint32_t IMK_fget_ui16i(FILE* stream);
IMK_API uint32_t IMK_fget_ui16m(FILE* stream);
IMK_API uint32_t IMK_fget_ui32i(FILE* stream);
IMK_API uint32_t IMK_fget_ui32m(FILE* stream);
IMK_API int32_t IMK_fput_ui8(FILE* stream, uint8_t value);
IMK_API int32_t IMK_fput_ui16i(FILE* stream, uint16_t value);
IMK_API int32_t IMK_fput_ui16m(FILE* stream, uint16_t value);
IMK_API int32_t IMK_fput_ui32i(FILE* stream, uint32_t value);
IMK_API int32_t IMK_fput_ui32m(FILE* stream, uint32_t value);
IMK_API uint32_t IMK_mget_ui16i(const uint8_t* address);
IMK_API uint32_t IMK_mget_ui16m(const uint8_t* address);
IMK_API uint32_t IMK_mget_ui32i(const uint8_t* address);
IMK_API uint32_t IMK_mget_ui32m(const uint8_t* address);
IMK_API void IMK_mput_ui8(uint8_t* address, uint8_t value);
IMK_API void IMK_mput_ui16i(uint8_t* address, uint16_t value);
IMK_API void IMK_mput_ui16m(uint8_t* address, uint16_t value);
IMK_API void IMK_mput_ui32i(uint8_t* address, uint32_t value);
IMK_API void IMK_mput_ui32m(uint8_t* address, uint32_t value);

IMK_API void* IMK_DebugMalloc(int32_t size);
IMK_API uint32_t IMK_DebugFree(void* block);
IMK_API uint32_t IMK_DebugMallocPrint(void);

#define IMK_PARSE_OPTIONS 3
#define IMK_PARSE_ARGUMENTS 16

typedef struct tIMK_ParsedCommand {
    int32_t argument_count;
    int32_t options_found;
    int32_t arguments_found;
    char program[IMK_NAME_LENGTH];
    char options[IMK_PARSE_OPTIONS][IMK_NAME_LENGTH];
    char arguments[IMK_PARSE_ARGUMENTS][IMK_NAME_LENGTH];
} tIMK_ParsedCommand;

IMK_API uint32_t IMK_Util_ParseCommand(tIMK_ParsedCommand* parsed, int32_t count, char** arguments);

/* ------------------------------------------------------------------------ */
/* Colour maps                                                               */
/* ------------------------------------------------------------------------ */

IMK_API uint32_t IMK_cmap_get_RGB_colour(uint32_t image, uint16_t index);
IMK_API uint32_t IMK_cmap_set_RGB_colour(uint32_t image, uint16_t index, uint8_t red, uint8_t green, uint8_t blue);
IMK_API uint32_t IMK_cmap_set_colour(uint32_t image, uint16_t index, uint16_t colour);
IMK_API uint32_t IMK_cmap_set_type(uint32_t image, uint16_t type);
IMK_API uint32_t IMK_cmap_is_grayscale(uint32_t image);
IMK_API uint32_t IMK_image_is_colour(uint32_t image);
IMK_API uint32_t IMK_cmap_copy(uint32_t source, uint32_t destination);
IMK_API tIMK_CmapInfo* IMK_cmap_create_info(void);
IMK_API uint32_t IMK_cmap_destroy_info(uint32_t image);
IMK_API uint32_t IMK_cmap_get_occurrences(uint32_t image, uint32_t code);
IMK_API uint32_t IMK_cmap_generate(uint32_t image, uint16_t colours, int16_t mode);
IMK_API uint32_t IMK_cmap_find_closest_colour(int32_t image, uint8_t red, uint8_t green, uint8_t blue);

/* ------------------------------------------------------------------------ */
/* Conversions                                                               */
/* ------------------------------------------------------------------------ */

IMK_API uint32_t IMK_image_convert(uint32_t source, uint32_t destination, uint16_t format, uint32_t flags,
                                   uint16_t mode);

#define IMK_CONVERTER(name) IMK_API uint32_t name(uint32_t source, uint32_t destination, int16_t mode)

IMK_CONVERTER(IMK_convert_to_RGB24);
IMK_CONVERTER(IMK_convert_to_BGR24);
IMK_CONVERTER(IMK_convert_to_RGBX32);
IMK_CONVERTER(IMK_convert_to_BGRX32);
IMK_CONVERTER(IMK_convert_to_XBGR32);
IMK_CONVERTER(IMK_convert_to_XRGB32);
IMK_CONVERTER(IMK_convert_to_RGB16);
IMK_CONVERTER(IMK_convert_to_RGB15);
IMK_CONVERTER(IMK_convert_to_Y8);
IMK_CONVERTER(IMK_convert_to_Y16);
IMK_CONVERTER(IMK_convert_to_paletted);
IMK_CONVERTER(IMK_convert_to_paletted_LUT);
IMK_CONVERTER(IMK_convert_to_RGB8);
IMK_CONVERTER(IMK_convert_to_RGB8_dither);
IMK_CONVERTER(IMK_paletted_to_RGB24_or_Y8);
IMK_CONVERTER(IMK_convert_to_CMYK32);
IMK_CONVERTER(IMK_convert_to_YUV422);
IMK_CONVERTER(IMK_YUV422_to_RGB24);
IMK_CONVERTER(IMK_YUV422_to_BGR24);
IMK_CONVERTER(IMK_YUV422_to_RGBX32);
IMK_CONVERTER(IMK_YUV422_to_BGRX32);
IMK_CONVERTER(IMK_YUV422_to_XBGR32);
IMK_CONVERTER(IMK_YUV422_to_XRGB32);
IMK_CONVERTER(IMK_YUV422_to_RGB16);
IMK_CONVERTER(IMK_YUV422_to_RGB15);
IMK_CONVERTER(IMK_YUV422_to_RGB24_LUT);
IMK_CONVERTER(IMK_YUV422_to_BGR24_LUT);
IMK_CONVERTER(IMK_YUV422_to_RGBX32_LUT);
IMK_CONVERTER(IMK_YUV422_to_BGRX32_LUT);
IMK_CONVERTER(IMK_YUV422_to_XBGR32_LUT);
IMK_CONVERTER(IMK_YUV422_to_XRGB32_LUT);
IMK_CONVERTER(IMK_YUV422_to_RGB16_LUT);
IMK_CONVERTER(IMK_YUV422_to_RGB15_LUT);
IMK_CONVERTER(IMK_YUV422_to_paletted_LUT);
IMK_CONVERTER(IMK_YUV422_to_HSI);
IMK_CONVERTER(IMK_YUV422_to_Y8);
IMK_CONVERTER(IMK_YUV422_to_Y16);

/* ------------------------------------------------------------------------ */
/* Conversion look-up tables                                                 */
/* ------------------------------------------------------------------------ */

#define IMK_LUT_RGB16_TO_PALETTED 200
#define IMK_LUT_Y8_TO_PALETTED 201
#define IMK_LUT_Y16_TO_PALETTED 202
#define IMK_LUT_YUV422_TO_RGB16 203
#define IMK_LUT_YUV422_TO_RGB15 204
#define IMK_LUT_YUV422_TO_PALETTED 205

IMK_API uint32_t IMK_generate_RGB16_to_paletted_LUT(uint32_t image);
IMK_API uint32_t IMK_generate_Y8_to_paletted_LUT(uint32_t image);
IMK_API uint32_t IMK_generate_Y16_to_paletted_LUT(uint32_t image);
IMK_API uint32_t IMK_generate_YUV422_to_RGB16_LUT(void);
IMK_API uint32_t IMK_generate_YUV422_to_RGB15_LUT(void);
IMK_API uint32_t IMK_generate_YUV422_to_paletted_LUT(uint32_t image);
IMK_API uint32_t IMK_destroy_RGB16_to_paletted_LUT(void);
IMK_API uint32_t IMK_destroy_Y8_to_paletted_LUT(void);
IMK_API uint32_t IMK_destroy_Y16_to_paletted_LUT(void);
IMK_API uint32_t IMK_destroy_YUV422_to_RGB16_LUT(void);
IMK_API uint32_t IMK_destroy_YUV422_to_RGB15_LUT(void);
IMK_API uint32_t IMK_destroy_YUV422_to_paletted_LUT(void);
IMK_API uint32_t IMK_image_conv_LUT_generate(uint32_t image, uint16_t table);
IMK_API uint32_t IMK_image_conv_LUT_destroy(int16_t table);
IMK_API uint32_t IMK_image_conv_LUT_save(int32_t image, uint16_t table, const char* path);
IMK_API uint32_t IMK_image_conv_LUT_load(int32_t image, uint32_t table, const char* path);
IMK_API uint32_t IMK_LUT_destroy(int32_t lut);

/* ---- JPEG codec, JFIF files and JPEG sequences ---- */

#define IMK_JPEG_COMMENT_LENGTH 32

/* Everything the codec knows about one compressed image: the compressed
 * bytes and the header fields written to and read from JFIF streams. */
typedef struct Tjpeg {
    FILE* file;                               /* JPEG file open for frame access, or null */
    uint32_t data_offset;                     /* first entropy-coded byte in that file or buffer */
    uint8_t* data;                            /* compressed data (all frames of a sequence) */
    uint8_t* position;                        /* start of the current frame inside data */
    uint32_t length;                          /* bytes of entropy-coded data, no EOI */
    uint16_t quality;                         /* 1..400 */
    uint8_t comment[IMK_JPEG_COMMENT_LENGTH]; /* COM segment block */
    uint16_t frame_header_length;             /* Lf */
    uint16_t precision;                       /* P */
    uint16_t h[3];                            /* sampling factors of components 1..3 */
    uint16_t v[3];
    uint16_t quant_header_length; /* Lq */
    uint16_t quant_selectors[3];  /* Tq of components 1..3 */
    uint16_t quant_count;
    uint8_t quant_tables[4][64];    /* zig-zag order */
    uint32_t reciprocals[2][64];    /* 16.16 reciprocals of tables 0 and 1 */
    uint16_t huffman_header_length; /* Lh - 2 */
    uint16_t huffman_classes[5];    /* Tc x 16 + Th of slots 0..3; 0xFF = none */
    uint8_t huffman_counts[4][16];
    uint8_t huffman_values[4][256];
    uint16_t scan_header_length; /* Ls */
    uint16_t component_count;    /* Nf = Ns: 1 or 3 */
    uint8_t spectral_start;
    uint8_t spectral_end;
    uint8_t approximation;
    /* Kept beside the header fields: */
    uint8_t component_ids[3]; /* component identifiers of the frame header */
    uint8_t scan_tables[3];   /* Td x 16 + Ta of each component in the scan */
    uint8_t* allocated;       /* the data buffer the toolkit allocated ... */
    uint32_t allocated_size;  /* ... and its size in bytes */
} Tjpeg;

#define IMK_JPEG_PARAM_COMPONENTS 600
#define IMK_JPEG_PARAM_DATA_OFFSET 601
#define IMK_JPEG_PARAM_QTABLE_COUNT 602

/* JPEG images (the structure, its data buffer, parameters). */
IMK_API uint32_t IMK_JPEG_image_create(void);
IMK_API uint32_t IMK_JPEG_destroy_Tjpeg(uint32_t image);
IMK_API uint32_t IMK_JPEG_malloc_data(uint32_t image);
IMK_API uint32_t IMK_JPEG_malloc_N_bytes_data(uint32_t image, uint32_t size);
IMK_API uint32_t IMK_JPEG_free_data(uint32_t image);
IMK_API uint32_t IMK_JPEG_copy_parameters(uint32_t source, uint32_t destination);
IMK_API uint32_t IMK_JPEG_get_parameter(uint32_t image, uint16_t id);
IMK_API FILE* IMK_JPEG_get_file_ptr(uint32_t image);
IMK_API uint32_t IMK_JPEG_set_file_ptr(uint32_t image, FILE* file);
IMK_API uint32_t IMK_JPEG_set_image(uint32_t source, uint32_t jpeg);

/* Quality, quantisation and Huffman tables. */
IMK_API uint32_t IMK_JPEG_set_Quality_factor(uint32_t jpeg, uint16_t quality);
IMK_API uint32_t IMK_JPEG_set_Quantization_factor(uint32_t jpeg, uint16_t factor);
IMK_API uint32_t IMK_JPEG_ConvertToMonoYUV(uint32_t jpeg);
IMK_API uint32_t IMK_JPEG_make_Q_tables(uint32_t jpeg);
IMK_API uint32_t IMK_JPEG_set_default_H_tables(uint32_t jpeg);
IMK_API uint32_t IMK_JPEG_generate_H_codetable_LUTs(uint32_t jpeg);
IMK_API uint32_t IMK_JPEG_generate_Huffman_decode_tables(void);

/* Compression of a complete image. */
IMK_API uint32_t IMK_JPEG_compress(uint32_t source, uint32_t jpeg, uint32_t mode);
IMK_API uint32_t IMK_pad_to_MCU_1_strip(uint32_t source, uint32_t padded);
IMK_API uint32_t IMK_JPEG_compress_1_strip(uint32_t source, uint32_t jpeg);

/* Decompression. The block decoders take an output whose parameters the
 * caller prepared (format, padded geometry, one strip of all lines). */
IMK_API uint32_t IMK_JPEG_Decode_1_strip_Y8(uint32_t jpeg, uint32_t output);
IMK_API uint32_t IMK_JPEG_Decode_1_strip_YUV422(uint32_t jpeg, uint32_t output);
IMK_API uint32_t IMK_JPEG_decompress_1_strip(uint32_t jpeg, uint32_t work_a, uint32_t work_b, uint32_t work_e,
                                             uint32_t output);
IMK_API uint32_t IMK_JPEG_decompress(uint32_t jpeg, uint32_t destination, uint32_t mode);

/* The staged decoder, through block images of the working formats below:
 * 64 signed 32-bit values per block, MCU after MCU. */
#define IMK_JPEG_BLOCKS_Y8 100
#define IMK_JPEG_BLOCKS_422 101
#define IMK_JPEG_BLOCKS_411 102
IMK_API uint32_t IMK_Huffman_decode_1_strip(uint32_t jpeg, uint32_t output);
IMK_API uint32_t IMK_JPEG_izz_1_strip(uint32_t input, uint32_t output);
IMK_API uint32_t IMK_JPEG_IDCT_1_strip(uint32_t input, uint32_t output);
IMK_API uint32_t IMK_JPEG_block_to_raster_1_strip(uint32_t input, uint32_t output);

/* JFIF streams in files and buffers. */
IMK_API uint32_t IMK_JPEG_file_write(uint32_t jpeg, uint32_t mode);
IMK_API uint32_t IMK_JPEG_buffer_write(uint32_t jpeg, uint8_t* buffer, uint32_t* count);
IMK_API uint32_t IMK_JPEG_file_read(uint32_t jpeg);
IMK_API uint32_t IMK_JPEG_file_open(uint32_t jpeg);
IMK_API uint32_t IMK_JPEG_buffer_read(uint32_t jpeg, const uint8_t* buffer, uint32_t length);
IMK_API uint32_t IMK_JPEG_file_close(uint32_t jpeg);

/* JPEG sequences: frames separated by FF D0 in one JPEG image. */
IMK_API uint32_t IMK_JPEG_sequence_build(uint32_t frame, uint32_t sequence);
IMK_API uint32_t IMK_JPEG_sequence_calc_length(uint32_t sequence);
IMK_API uint32_t IMK_JPEG_sequence_set_start_frame(uint32_t sequence, uint32_t frame);
IMK_API uint32_t IMK_JPEG_sequence_extract_frame(uint32_t sequence, uint32_t frame_image, uint32_t frame);
IMK_API uint32_t IMK_JPEG_build_image(uint32_t source, uint32_t destination, int16_t mode);

/* ---- end of JPEG ---- */

/* ---- image processing and drawing ---- */
/* ------------------------------------------------------------------------ */
/* Image processing and drawing                                              */
/*                                                                          */
/* Strip operations take mode IMK_STRIP_PROCESS (3) or IMK_STRIP_FINISH (4), */
/* keep one process-wide state each (one image at a time per operation) and */
/* give the same result whatever the strip size. A refused call leaves the  */
/* operation idle. A destination that is locked and holds data is written   */
/* in place only when the result fits the strip it described; otherwise the */
/* call is refused with 0x10030000 and nothing is written.                  */
/* ------------------------------------------------------------------------ */

/* Bitmap font: glyph of code c at c x bytes_per_glyph; each row takes
 * bytes_per_glyph / height bytes, leftmost pixel in the top bit. */
typedef struct tIMK_Font {
    uint32_t height;
    uint32_t width;
    uint32_t bytes_per_glyph;
    const uint8_t* glyphs;
} tIMK_Font;

/* Drawing: (x, y) from the bottom-left corner; colours 0..7 (colour-map
 * indices for paletted images). Points outside the image are not drawn. */
IMK_API uint32_t IMK_DrawPixel(uint32_t image, uint32_t colour, int32_t x, int32_t y);
IMK_API uint32_t IMK_DrawLine(uint32_t image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
IMK_API uint32_t IMK_DrawBox(uint32_t image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
IMK_API uint32_t IMK_DrawBoxFill(uint32_t image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                                 uint32_t unused);
IMK_API uint32_t IMK_DrawCircle(uint32_t image, int32_t cx, int32_t cy, int32_t radius, uint32_t colour);

/* Text: built-in fonts 0 (7x7), 1 (9x14), 2 (15x19); named colours 0..15;
 * background modes 0 darken, 1 grey box, 2 black box, 3 darken, 4 clear. */
IMK_API uint32_t IMK_draw_get_ptr(uint16_t font, const tIMK_Font** address);
IMK_API uint32_t IMK_draw_text(uint32_t image, const char* text, const tIMK_Font* font, int32_t x, int32_t y,
                               uint16_t mode, uint16_t colour);
IMK_API uint32_t IMK_DrawText(uint32_t image, const char* text, const tIMK_Font* font, int32_t x, int32_t y,
                              uint16_t mode, uint16_t colour);
IMK_API uint32_t IMK_draw_timestamp(uint32_t image, const tIMK_Font* font, int32_t x, int32_t y, uint16_t mode,
                                    uint16_t colour);

/* Crop (rectangle x, y, width, height from the top-left) and insert (x, y
 * from 1 at the top-left). */
IMK_API uint32_t IMK_IP_crop(uint32_t input, uint32_t output, const uint16_t* rectangle, uint16_t mode);
IMK_API uint32_t IMK_IP_image_insert(uint32_t image, uint32_t insert, uint32_t x, uint32_t y);

/* Chroma key of YUV 4:2:2 images. */
#define IMK_CK_HUE_CENTRE 300
#define IMK_CK_HUE_WIDTH 301
#define IMK_CK_LUM_CENTRE 302
#define IMK_CK_LUM_WIDTH 303
#define IMK_CK_COMPONENT_Y 500
#define IMK_CK_COMPONENT_U 501
#define IMK_CK_COMPONENT_V 503
IMK_API uint32_t IMK_CK_create(void);
IMK_API uint32_t IMK_CK_destroy(uint32_t handle);
IMK_API uint32_t IMK_CK_set_parameter(uint32_t handle, uint16_t id, uint16_t value);
IMK_API uint32_t IMK_CK_get_parameter(uint32_t handle, uint16_t id);
IMK_API uint32_t IMK_CK_get_YUV_values(uint16_t colour);
IMK_API uint32_t IMK_CK_get_YUV_values_RGB(uint16_t red, uint16_t green, uint16_t blue);
IMK_API uint32_t IMK_CK_get_component(uint16_t colour, uint16_t component);
IMK_API uint32_t IMK_CK_generate_UV_to_hue_LUT(void);
IMK_API uint32_t IMK_CK_generate_UV_to_hue_LUT_TC06(void);
IMK_API uint32_t IMK_CK_destroy_UV_to_hue_LUT(void);
IMK_API uint32_t IMK_CK_calibrate(uint32_t image, uint32_t handle, uint16_t mode);
IMK_API uint32_t IMK_CK_chroma_key(uint32_t input, uint32_t output, uint32_t background, uint16_t colour,
                                   uint32_t handle, uint16_t edge, uint16_t mode);

/* Threshold, channel extraction and pseudo colour. */
IMK_API uint32_t IMK_IP_threshold_grayscale(uint32_t source, uint32_t destination, uint8_t upper, uint8_t lower,
                                            uint16_t mode);
IMK_API uint32_t IMK_SPL_Data32_to_Y8(uint32_t source, uint32_t destination, uint16_t shift, int16_t mode);
IMK_API uint32_t IMK_SPL_XXXX32_to_Y8(uint32_t source, uint32_t destination, uint16_t component, int16_t mode);
IMK_API uint32_t IMK_SPL_Y8_to_pseudo_colour(uint32_t source, uint32_t destination, uint16_t reserved, int16_t mode);
IMK_API uint32_t IMK_SPL_YUV422_to_RGB_pseudo_colour(uint32_t source, uint32_t destination, int16_t mode);
IMK_API uint32_t IMK_SPL_HSI_to_RGB_pseudo_colour(uint32_t source, uint32_t destination, int16_t mode);

/* 3x3 filter (nine weights in row order, divided by their sum) and circular
 * region extraction. */
IMK_API uint32_t IMK_IP_filter_3x3(uint32_t source, uint32_t destination, const int32_t* kernel, int16_t mode);
IMK_API uint32_t IMK_IP_extract_region(uint32_t source, uint32_t destination, uint32_t reserved, uint32_t cx,
                                       uint32_t cy, uint32_t r, uint16_t mode);

/* Mirror and rotation (the rectangle is left, top, width, height). */
IMK_API uint32_t IMK_IP_mirror_image(uint32_t source, uint32_t destination, int16_t mode);
IMK_API uint32_t IMK_IP_mirror(uint32_t image, uint32_t destination, const int16_t* rectangle, uint16_t mode);
IMK_API uint32_t IMK_IP_rotate_image(uint32_t source, uint32_t destination, uint32_t angle);

/* Bilinear scaling of Y8 and RGB24 images. */
IMK_API uint32_t IMK_IP_scale(uint32_t source, uint32_t destination, uint32_t new_width, uint32_t new_height,
                              uint16_t mode);

/* Histograms of HSI images and averages of Y8 and HSI images. */
typedef struct tIMK_Histogram {
    uint32_t hue[360];
    uint32_t saturation[256];
    uint32_t intensity[256];
    uint32_t hue_total;
    uint32_t saturation_total;
    uint32_t intensity_total;
} tIMK_Histogram;

/* Y8: word 0 = (mean x 10) << 16 | maximum << 8 | minimum, word 1 = 100 x
 * variance, word 2 = pixels; HSI: the mean hue, saturation and intensity. */
typedef struct tIMK_Average {
    uint32_t word[3];
} tIMK_Average;

IMK_API uint32_t IMK_IP_histogram_generate(uint32_t image, tIMK_Histogram* histogram, uint16_t mode);
IMK_API uint32_t IMK_IP_histogram_clear(tIMK_Histogram* histogram);
IMK_API uint32_t IMK_IP_histogram_copy(const tIMK_Histogram* source, tIMK_Histogram* destination);
IMK_API uint32_t IMK_IP_histogram_filter(tIMK_Histogram* histogram, int32_t order);
IMK_API uint32_t IMK_IP_histogram_match(tIMK_Histogram* a, tIMK_Histogram* b, int32_t plane, uint32_t* result);
IMK_API uint32_t IMK_IP_generate_averages(uint32_t image, tIMK_Average* averages, uint16_t mode);

/* Shading correction of Y16 images and motion detection. */
IMK_API uint32_t IMK_IP_ShadingCorrection_Generate(uint32_t black, uint32_t white, uint32_t offset, uint32_t gain);
IMK_API uint32_t IMK_IP_ShadingCorrection(uint32_t input, uint32_t output, uint32_t offset, uint32_t gain);
IMK_API uint32_t IMK_IP_motion_detect(uint32_t image_a, uint32_t image_b, int32_t threshold, int32_t step,
                                      uint32_t* result);

/* Field and frame operations. Field word 2 with IMK_FLAG_FIELD: the second
 * field. Field words 4 and 5: a frame stored as two fields one after the
 * other, 5 with the first field (even frame lines) first, 4 with the second
 * field first. */
IMK_API uint32_t IMK_SPL_2fields_to_frame(uint32_t first, uint32_t second, uint32_t frame, int16_t mode);
IMK_API uint32_t IMK_SPL_field_to_frame(uint32_t field, uint32_t frame, uint16_t scheme);
IMK_API uint32_t IMK_SPL_interlace_frame(uint32_t source, uint32_t destination, int16_t mode);
/* ---- end of image processing ---- */

/* ---- image files and sequence files ---- */

/* File-format codes of detection, IMK_image_read and IMK_image_write. */
#define IMK_FILE_NONE 0
#define IMK_FILE_TIFF 3
#define IMK_FILE_JPEG 8
#define IMK_FILE_EPS 9
#define IMK_FILE_BMP 10
#define IMK_FILE_RAW 11

IMK_API uint32_t IMK_image_find_file_format(const char* path);
/* format 0 detects the file's format; 3, 8, 9 and 10 select that reader. */
IMK_API uint32_t IMK_image_read(uint32_t image, uint16_t format, int16_t mode);
IMK_API uint32_t IMK_image_write(uint32_t image, uint32_t unused, uint16_t format, int16_t mode);
IMK_API uint32_t IMK_ImageCheck2(uint32_t unused1, uint32_t unused2);

/* Bilevel images (IMK_BILEVEL) have no bytes per pixel in the record: the
 * file readers and writers keep their pixels packed eight to a byte, first
 * pixel in the high bit, each line (width + 7) / 8 bytes padded to the
 * image's alignment; a caller writing one provides that memory (locked). */

/* TIFF files: written big-endian with one strip; read in either byte order. */
IMK_API uint32_t IMK_write_TIFF_file(uint32_t image, int16_t mode);
IMK_API uint32_t IMK_read_TIFF_file(uint32_t image, int16_t mode);
/* Field readers; `order` 77 ('M') is big-endian, anything else little-endian. */
IMK_API uint16_t TIFF_read_ui16(FILE* file, uint16_t order);
IMK_API uint32_t TIFF_read_ui32(FILE* file, uint16_t order);
IMK_API uint32_t TIFF_read_data(FILE* file, uint16_t order, uint16_t type);

/* BMP files and Windows DIBs (24-bit bottom-up, 40-byte header first). */
IMK_API uint32_t IMK_convert_to_DIB_w31(uint32_t source, uint32_t destination, uint32_t flags, int16_t mode);
IMK_API uint32_t IMK_read_BMP_file(uint32_t image, int16_t mode);
IMK_API uint32_t IMK_write_BMP_file(uint32_t image, int16_t mode);
/* `memory` must hold 54 (+ 1024 for 8-bit) + height x row bytes. */
IMK_API uint32_t IMK_image_write_BMP_buffer(uint32_t image, uint8_t* memory, uint32_t* length);

/* EPS files (the toolkit's own layout). */
IMK_API uint32_t IMK_write_EPS_file(uint32_t image, int16_t mode);
IMK_API uint32_t IMK_read_EPS_file(uint32_t image, int16_t mode);
IMK_API const char* IMK_sscanf(const char* text, uint16_t* value);
/* `word` must hold IMK_EPS_WORD_LENGTH + 1 characters. */
#define IMK_EPS_WORD_LENGTH 256
IMK_API uint32_t fread_word_ascii(FILE* file, char* word);

/* Raw data files: the pixel data with no header. */
IMK_API uint32_t IMK_write_raw_data_file(uint32_t image, int16_t mode);

/* MRAW sequence files: uncompressed frames of one geometry. */
#define IMK_SEQUENCE_CONTEXTS 8
#define IMK_SEQUENCE_NAME_LENGTH 256
#define IMK_SEQUENCE_TEXT_LENGTH 128
#define IMK_MRAW_HEADER_BUFFER 512

typedef struct tIMK_MrawInfo {
    uint32_t handle;
    struct tIMK_MrawInfo* self;
    char file_name[IMK_SEQUENCE_NAME_LENGTH];
    FILE* file;
    uint32_t frames;
    tIMK_Image* image;
    uint32_t image_handle;
    uint32_t current_frame;
    int64_t time_stamp;
    uint32_t frame_stride;
    uint32_t user_word[3];
    char text1[IMK_SEQUENCE_TEXT_LENGTH];
    char text2[IMK_SEQUENCE_TEXT_LENGTH];
    uint32_t file_header_length;
    uint32_t frame_header_length;
    uint8_t file_header[IMK_MRAW_HEADER_BUFFER];
    uint8_t frame_header[IMK_MRAW_HEADER_BUFFER];
    uint32_t width;
    uint32_t height;
    uint32_t is_colour;
    uint32_t keep_time_stamp;
    uint32_t in_use;
} tIMK_MrawInfo;

IMK_API uint32_t IMK_MRAW_InitLibrary(void);
IMK_API uint32_t IMK_MRAW_Create(uint32_t* handle, const char* path);
IMK_API uint32_t IMK_MRAW_Open(uint32_t* handle, const char* path);
IMK_API uint32_t IMK_MRAW_ImageWrite(uint32_t handle, uint32_t image);
IMK_API uint32_t IMK_MRAW_ImageRead(uint32_t handle, uint32_t image, int32_t frame);
IMK_API uint32_t IMK_MRAW_SkipFrames(uint32_t handle, int32_t frames);
IMK_API uint32_t IMK_MRAW_GetInfo(uint32_t handle, tIMK_MrawInfo* info);
/* Takes the per-frame fields only: time stamp, keep switch, user words, texts. */
IMK_API uint32_t IMK_MRAW_SetInfo(uint32_t handle, const tIMK_MrawInfo* info);
IMK_API uint32_t IMK_MRAW_Close(uint32_t handle);
IMK_API uint32_t IMK_MRAW_HeaderPerFile_Generate(tIMK_MrawInfo* context);
IMK_API uint32_t IMK_MRAW_HeaderPerImage_Generate(tIMK_MrawInfo* context);
IMK_API uint32_t IMK_MRAW_HeaderPerFile_Read(tIMK_MrawInfo* context);
IMK_API uint32_t IMK_MRAW_HeaderPerImage_Read(tIMK_MrawInfo* context);

/* MJPEG sequence files: baseline JPEG frames of one geometry, each with a
 * 296-byte index block in a comment segment. */
#define IMK_MJPEG_INDEX_BLOCK 296

typedef struct tIMK_MjpegInfo {
    uint32_t handle;
    struct tIMK_MjpegInfo* self;
    char file_name[IMK_SEQUENCE_NAME_LENGTH];
    uint32_t context_word;
    FILE* file;
    uint32_t jpeg_image;
    uint32_t frames;
    uint8_t index_block[IMK_MJPEG_INDEX_BLOCK];
    uint32_t current_frame;
    uint32_t data_length;
    int64_t time_stamp;
    uint32_t block_word;
    uint32_t forward_link;
    uint32_t word2;
    uint32_t word3;
    uint32_t backward_link;
    uint32_t word4;
    uint32_t word5;
    char text1[IMK_SEQUENCE_TEXT_LENGTH];
    char text2[IMK_SEQUENCE_TEXT_LENGTH];
    uint32_t width;
    uint32_t height;
    uint32_t is_colour;
    uint32_t keep_time_stamp;
    uint32_t in_use;
    uint32_t buffer_selector;
    uint32_t buffer_size;
    uint8_t* buffers[2];
    uint32_t buffer_length[2];
} tIMK_MjpegInfo;

IMK_API uint32_t IMK_MJPEG_InitLibrary(void);
IMK_API uint32_t IMK_MJPEG_Create(uint32_t* handle, const char* path, uint32_t block_word, uint32_t context_word);
IMK_API uint32_t IMK_MJPEG_Open(uint32_t* handle, const char* path);
IMK_API uint32_t IMK_MJPEG_ImageWrite(uint32_t handle, uint32_t jpeg);
/* 0, 1 when the frame read is the file's last, or an error code. */
IMK_API uint32_t IMK_MJPEG_ImageRead(uint32_t handle, uint32_t jpeg, int32_t frame);
IMK_API uint32_t IMK_MJPEG_Close(uint32_t handle);
IMK_API uint32_t IMK_MJPEG_GetInfo(uint32_t handle, tIMK_MjpegInfo* info);
/* Takes the per-frame fields only: time stamp, keep switch, words, texts. */
IMK_API uint32_t IMK_MJPEG_SetInfo(uint32_t handle, const tIMK_MjpegInfo* info);
IMK_API uint32_t IMK_MJPEG_CopyParams(uint32_t source, uint32_t destination);
IMK_API uint32_t IMK_MJPEG_ScanForwards(uint32_t handle, int32_t markers);
IMK_API uint32_t IMK_MJPEG_ScanBackwards(uint32_t handle, int32_t markers);
IMK_API uint32_t IMK_MJPEG_SkipForwards(uint32_t handle, int32_t frames);
IMK_API uint32_t IMK_MJPEG_SkipBackwards(uint32_t handle, int32_t frames);
IMK_API uint8_t* IMK_MJPEG_GetNextMemoryBuffer(uint32_t handle);
IMK_API uint32_t IMK_MJPEG_IndexesAdd(uint32_t handle);
IMK_API uint32_t IMK_MJPEG_CommentStringGenerate(tIMK_MjpegInfo* context);
IMK_API uint32_t IMK_MJPEG_CommentStringParse(tIMK_MjpegInfo* context);
/* `buffer` must hold the headers (at most 1024 bytes) and the data. */
IMK_API uint32_t IMK_MJPEG_BufferWrite(uint32_t jpeg, uint8_t* buffer, uint32_t* length, const uint8_t* index_block);
IMK_API uint32_t IMK_MJPEG_DEBUG_DumpData(tIMK_MjpegInfo* context, const char* path);

/* ---- end of image files ---- */

/* ------------------------------------------------------------------------ */
/* Displays: images shown in a window through GDI or DirectDraw, printing,   */
/* and overlays of the display layer (kvr_display.h)                         */
/* ------------------------------------------------------------------------ */

#define IMK_MAX_DISPLAYS 32 /* handles run from 1 to 31 */

/* Display flags (IMK_display_set_flags / IMK_display_get_flags). */
#define IMK_DISPLAY_FLAG_DIRECTDRAW 0x02u
#define IMK_DISPLAY_FLAG_STRETCH 0x04u
#define IMK_DISPLAY_FLAG_ASPECT 0x08u

/* Display parameters beside IMK_PARAM_FORMAT, _WIDTH, _HEIGHT and _DEPTH. */
#define IMK_DISPLAY_PARAM_APP_WORD 400      /* kept for the application, u32 */
#define IMK_DISPLAY_PARAM_APP_HALF 401      /* kept for the application, u16 */
#define IMK_DISPLAY_PARAM_DD_CAPS 402       /* read only: the DirectDraw capability word */
#define IMK_DISPLAY_PARAM_CLIENT_MEMORY 404 /* DirectDraw surfaces over the image's memory */

/* Region "automatic" value of IMK_display_set_ROI. */
#define IMK_DISPLAY_AUTO 32767u

/* Device capabilities of IMK_display_get_DeviceCaps. */
#define IMK_DISPLAY_CAPS_WIDTH 1
#define IMK_DISPLAY_CAPS_HEIGHT 2
#define IMK_DISPLAY_CAPS_BITS 3
#define IMK_DISPLAY_CAPS_PLANES 4
#define IMK_DISPLAY_CAPS_COLOUR_RESOLUTION 7

/* An overlay rectangle. */
typedef struct tIMK_OverlayRect {
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
} tIMK_OverlayRect;

struct tKVR_Display;

/* Windows and device contexts are HWND and HDC values. */
IMK_API uint32_t IMK_display_create(void);
IMK_API uint32_t IMK_display_destroy(uint32_t display);
IMK_API uint32_t IMK_display_init(uint32_t display, void* window);
IMK_API uint32_t IMK_display_set_hWnd(uint32_t display, void* window);
IMK_API uint32_t IMK_display_set_paint_hDC(uint32_t display, void* dc);
IMK_API void* IMK_display_get_hWnd(uint32_t display);
IMK_API void* IMK_display_get_paint_hDC(uint32_t display);
IMK_API uint32_t IMK_display_set_flags(uint32_t display, uint32_t bits, uint32_t set);
IMK_API uint32_t IMK_display_get_flags(uint32_t display, uint32_t bits);
IMK_API uint32_t IMK_display_set_parameter(uint32_t display, uint16_t id, uint32_t value);
IMK_API uint32_t IMK_display_get_parameter(uint32_t display, uint16_t id);
IMK_API uint32_t IMK_display_set_ROI(uint32_t display, uint16_t mode, uint16_t x, uint16_t y, uint16_t width,
                                     uint16_t height);
IMK_API uint32_t IMK_display_get_ROI(uint32_t display, uint16_t* x, uint16_t* y, uint16_t* width, uint16_t* height);
IMK_API uint32_t IMK_display_get_DeviceCaps(uint32_t display, uint16_t id);
IMK_API uint32_t IMK_display_image(uint32_t display, uint32_t image, int16_t mode);
IMK_API uint32_t IMK_DRV_display_image(uint32_t display, uint32_t image, int16_t mode);
IMK_API uint32_t IMK_display_DIB(uint32_t display, uint32_t image, int16_t mode);
IMK_API uint32_t IMK_display_DDB(uint32_t display, uint32_t image, int16_t mode);
IMK_API uint32_t IMK_display_print_DIB(uint32_t display, uint32_t image, uint16_t percentage);

IMK_API uint32_t IMK_display_direct_draw_w95(uint32_t display, uint32_t image);
IMK_API uint32_t IMK_display_OverlayCreate(uint32_t display, const uint32_t* formats, uint32_t count);
IMK_API uint32_t IMK_display_OverlayDestroy(uint32_t display);
IMK_API struct tKVR_Display* IMK_display_OverlayGetHandle(uint32_t display);
IMK_API uint32_t IMK_display_OverlayStart(uint32_t display, uint32_t* format, void** buffer, uint32_t* pitch);
IMK_API uint32_t IMK_display_OverlayStop(uint32_t display);
IMK_API uint32_t IMK_display_OverlayUpdate(uint32_t display);
IMK_API uint32_t IMK_display_OverlaySetDisplayRegion(uint32_t display, const tIMK_OverlayRect* rect);
IMK_API void* IMK_display_Overlay_Get_hDC(uint32_t display);
IMK_API uint32_t IMK_display_Overlay_Release_hDC(uint32_t display, void* dc);
IMK_API uint32_t IMK_display_OverlayBitBlt(uint32_t display, const uint32_t* pixels, const tIMK_OverlayRect* rect);
IMK_API uint32_t IMK_display_OverlayFillRegion(uint32_t display, const tIMK_OverlayRect* rect, uint8_t red,
                                               uint8_t green, uint8_t blue);
IMK_API uint32_t IMK_display_GetScanLine(uint32_t display, uint32_t* line);

#endif /* IMK_H */
