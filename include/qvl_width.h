/*
 * qvl_width.h - layout checks for both processor widths. Records that hold
 * pointers or pointer-sized words have one layout in a 64-bit build and
 * another in a 32-bit build; their checks name both.
 */
#ifndef QVL_WIDTH_H
#define QVL_WIDTH_H

/* w64 in a 64-bit build, w32 in a 32-bit build. */
#define QVL_BY_WIDTH(w64, w32) (sizeof(void*) == 8 ? (w64) : (w32))

#endif /* QVL_WIDTH_H */
