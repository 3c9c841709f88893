/* libKalvoPlot.so: a plot of lines over time drawn with the suite's chart builder (Qt Charts) into a
 * PNG or an SVG, without a display. Plain C at its edge: kalvo, which carries no Qt of its own,
 * loads it from the program folder when it plots. The library only reads what it is given; the
 * picture's bytes go to the caller's writer. */
#ifndef KALVO_PLOT_H
#define KALVO_PLOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One line: its points in order; a NaN value is a break (Not Available, frames missing). x is seconds
 * from the start, or milliseconds since the epoch when the plot shows clock time. */
struct KalvoPlotLine {
  const char* name;
  const char* unit; /* one value axis per unit */
  const double* x;
  const double* y;
  size_t count;
};

enum KalvoPlotMarkKind {
  KALVO_PLOT_SPAN = 0,  /* a time span shaded (a gap, a start or end without frames) */
  KALVO_PLOT_POINT = 1, /* a moment on a line marked (a value at its limit, a range crossed) */
};

struct KalvoPlotMark {
  int kind;
  double x0, x1; /* the span, or the moment (x0) */
  int line;      /* the line of a point mark; -1: none */
  const char* label;
};

struct KalvoPlot {
  int width, height; /* pixels */
  int svg;           /* 0: PNG */
  int clock_time;    /* x in milliseconds since the epoch, shown as clock time */
  const char* title;
  const char* time_title;
  const struct KalvoPlotLine* lines;
  size_t line_count;
  const struct KalvoPlotMark* marks;
  size_t mark_count;
};

/* Receives the picture's bytes, piece by piece; returns 0 to stop. */
typedef int (*KalvoPlotWriter)(void* context, const char* data, size_t size);

/* Draws the plot and hands its bytes to `write`. 0 when done; otherwise a negative code and the
 * reason in `error` (NUL-terminated, cut to error_size). */
int KalvoPlotRender(const struct KalvoPlot* plot, KalvoPlotWriter write, void* context, char* error,
                    size_t error_size);

#define KALVO_PLOT_LIBRARY "libKalvoPlot.so"

#ifdef __cplusplus
}
#endif

#endif
