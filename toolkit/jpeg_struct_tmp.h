/* ---- JPEG codec, JFIF files and JPEG sequences ---- */

#define IMK_JPEG_COMMENT_LENGTH 32

/* Everything the codec knows about one compressed image: the compressed
 * bytes and the header fields written to and read from JFIF streams. */
typedef struct Tjpeg {
    FILE* file;                  /* JPEG file open for frame access, or null */
    uint32_t data_offset;        /* first entropy-coded byte in that file or buffer */
    uint8_t* data;               /* compressed data (all frames of a sequence) */
    uint8_t* position;           /* start of the current frame inside data */
    uint32_t length;             /* bytes of entropy-coded data, no EOI */
    uint16_t quality;            /* 1..400 */
    uint8_t comment[IMK_JPEG_COMMENT_LENGTH]; /* COM segment block */
    uint16_t frame_header_length;             /* Lf */
    uint16_t precision;                       /* P */
    uint16_t h[3];                            /* sampling factors of components 1..3 */
    uint16_t v[3];
    uint16_t quant_header_length;             /* Lq */
    uint16_t quant_selectors[3];              /* Tq of components 1..3 */
    uint16_t quant_count;
    uint8_t quant_tables[4][64];              /* zig-zag order */
    uint32_t reciprocals[2][64];              /* 16.16 reciprocals of tables 0 and 1 */
    uint16_t huffman_header_length;           /* Lh - 2 */
    uint16_t huffman_classes[5];              /* Tc x 16 + Th of slots 0..3; 0xFF = none */
    uint8_t huffman_counts[4][16];
    uint8_t huffman_values[4][256];
    uint16_t scan_header_length;              /* Ls */
    uint16_t component_count;                 /* Nf = Ns: 1 or 3 */
    uint8_t spectral_start;
    uint8_t spectral_end;
    uint8_t approximation;
    /* Kept beside the header fields: */
    uint8_t component_ids[3];  /* component identifiers of the frame header */
    uint8_t scan_tables[3];    /* Td x 16 + Ta of each component in the scan */
    uint8_t* allocated;        /* the data buffer the toolkit allocated ... */
    uint32_t allocated_size;   /* ... and its size in bytes */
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
IMK_API uint32_t IMK_JPEG_decompress_1_strip(uint32_t jpeg, uint32_t work_a, uint32_t work_b,
                                             uint32_t work_e, uint32_t output);
IMK_API uint32_t IMK_JPEG_decompress(uint32_t jpeg, uint32_t destination, uint32_t mode);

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
IMK_API uint32_t IMK_JPEG_sequence_extract_frame(uint32_t sequence, uint32_t frame_image,
                                                 uint32_t frame);
IMK_API uint32_t IMK_JPEG_build_image(uint32_t source, uint32_t destination, int16_t mode);

/* ---- end of JPEG ---- */
