#pragma once

// A component of a JPEG frame, as both directions keep it.

struct JpegComponent {
    int id;
    int index;
    int horizontalFactor;
    int verticalFactor;
    int quantizationTable;
    int dcTable;
    int acTable;
    int width;  // samples of the downsampled component
    int height;
    int mcuWidth;  // blocks
    int mcuHeight;
    int blocksPerMcu;
    int paddedWidth;  // samples, a whole number of MCUs
    int paddedHeight;
    int blocksPerRow;  // blocks of one block row of the scan (decoding)
};
