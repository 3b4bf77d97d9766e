/*
 * Runs streams and images through libjpeg and returns the outcome in plain result structures and
 * byte vectors. Each decoding entry point installs an ErrorManager, creates the buffers and calls
 * one helper, which sets the jump target, reads the header, records the geometry through Describe
 * and collects coefficients, raw planes or full-size samples. A fatal libjpeg error jumps back
 * into that helper, which destroys its libjpeg object and returns false. The last message and the
 * warning count are copied into the result whether or not decoding succeeded. Encoding follows the
 * same pattern but reports failure as an empty vector.
 */
#include "tests/xie/codecs/support/libjpeg_oracle.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace jpegtest {

namespace {

// The libjpeg part must stay the first member: the callbacks receive a pointer to it and cast that
// back to the whole structure.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    // Holds the latest warning or the fatal error, so it can be non-empty after a successful
    // decode.
    char message[JMSG_LENGTH_MAX];
    int warnings;
};

// libjpeg requires this callback not to return, and its default one ends the process. The text is
// formatted before the jump, while the object that holds the error's details still exists.
void OnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    // Negative levels are warnings about damaged data; levels from zero up are trace output and
    // are dropped. Each warning overwrites the previous text, so the count may be 3 while only the
    // third message remains.
    if (level < 0) {
        ++errors->warnings;
        info->err->format_message(info, errors->message);
    }
}

void Install(ErrorManager& errors)
{
    // Fills in the whole callback table, so it has to come before the two overrides. The default
    // format_message it installs is the one both callbacks use.
    jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    errors.warnings = 0;
    errors.message[0] = 0;
}

// Needs a header that has been read, since the geometry comes from there. For a 17 pixel wide
// image, a component with factor 1 of 2 is 9 samples and 2 blocks wide.
void Describe(jpeg_decompress_struct& info, OracleResult& result)
{
    result.width = static_cast<int>(info.image_width);
    result.height = static_cast<int>(info.image_height);
    result.components.resize(static_cast<std::size_t>(info.num_components));
    for (int index = 0; index < info.num_components; ++index) {
        const jpeg_component_info& component = info.comp_info[index];
        OracleComponent& out = result.components[index];
        out.id = component.component_id;
        out.horizontalFactor = component.h_samp_factor;
        out.verticalFactor = component.v_samp_factor;
        out.width = static_cast<int>(component.downsampled_width);
        out.height = static_cast<int>(component.downsampled_height);
        out.blocksWide = static_cast<int>(component.width_in_blocks);
        out.blocksHigh = static_cast<int>(component.height_in_blocks);
        // libjpeg attaches the table when the component's first scan begins, so the pointer can be
        // null before that. The output table is then left untouched.
        if (component.quant_table != nullptr)
            for (int k = 0; k < 64; ++k)
                out.quantization[k] = component.quant_table->quantval[k];
    }
}

// The parts that may jump back stay free of C++ objects with destructors.
bool ReadCoefficients(const std::uint8_t* data, unsigned long size, OracleResult& result, ErrorManager& errors)
{
    jpeg_decompress_struct info;
    info.err = &errors.base;
    // The target is set before the create call, because that call can already report an error.
    // After a jump, execution resumes here with a non-zero value.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Reads the whole file and undoes only the entropy coding, so the values are still the
    // quantised integers in the stream. There is one array per component.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    Describe(info, result);
    for (int index = 0; index < info.num_components; ++index) {
        OracleComponent& out = result.components[index];
        out.coefficients.resize(std::size_t(out.blocksWide) * out.blocksHigh * 64);
        for (int row = 0; row < out.blocksHigh; ++row) {
            // Maps one row of blocks for reading only. The pointer is good only until the next
            // access, so the row is copied out at once; filler blocks beyond blocksWide are not
            // taken.
            JBLOCKARRAY blocks = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[index],
                                                              static_cast<JDIMENSION>(row), 1, FALSE);
            for (int column = 0; column < out.blocksWide; ++column)
                for (int k = 0; k < 64; ++k)
                    out.coefficients[(std::size_t(row) * out.blocksWide + column) * 64 + k] = blocks[0][column][k];
        }
    }
    // Finishing releases the coefficient arrays, so the copy has to be complete by now.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The caller owns planes and rows, so a jump skips no destructor. Each entry in rows points into
// planes, which must not be resized once the pointers are taken.
bool DecodeRaw(const std::uint8_t* data, unsigned long size, OracleResult& result, ErrorManager& errors,
               std::vector<std::vector<std::uint8_t>>& planes, std::vector<std::vector<JSAMPROW>>& rows)
{
    jpeg_decompress_struct info;
    info.err = &errors.base;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Raw output skips upsampling and colour conversion and delivers each component at its coded
    // size. It takes effect only if set between reading the header and starting.
    info.raw_data_out = TRUE;
    info.dct_method = JDCT_ISLOW;
    info.out_color_space = info.jpeg_color_space;
    jpeg_start_decompress(&info);
    Describe(info, result);
    // One raw read delivers one row of MCUs, and the last may reach past the image. With a
    // vertical factor of 2 and 33 rows, a group is 16 rows and 3 calls are needed, which fill 48
    // rows.
    const int groupRows = info.max_v_samp_factor * DCTSIZE;
    const int calls = (static_cast<int>(info.output_height) + groupRows - 1) / groupRows;
    planes.resize(static_cast<std::size_t>(info.num_components));
    rows.resize(static_cast<std::size_t>(info.num_components));
    for (int index = 0; index < info.num_components; ++index) {
        const jpeg_component_info& component = info.comp_info[index];
        // The decoder writes whole blocks, so a row needs room for more than the component's
        // visible width. The 64 extra bytes are additional slack.
        const std::size_t stride = std::size_t(info.MCUs_per_row) * component.h_samp_factor * DCTSIZE + 64;
        const std::size_t height = std::size_t(calls) * component.v_samp_factor * DCTSIZE;
        planes[index].assign(stride * height, 0);
        for (std::size_t row = 0; row < height; ++row)
            rows[index].push_back(planes[index].data() + row * stride);
    }
    for (int call = 0; call < calls; ++call) {
        // Each component advances by its own number of rows per call: with 2x2 sampling the first
        // moves on by 16 and the others by 8.
        JSAMPARRAY image[MAX_COMPONENTS];
        for (int index = 0; index < info.num_components; ++index)
            image[index] = rows[index].data() + std::size_t(call) * info.comp_info[index].v_samp_factor * DCTSIZE;
        // libjpeg raises an error if offered fewer rows than one full group, so the full count is
        // passed even for the last, partial one.
        jpeg_read_raw_data(&info, image, static_cast<JDIMENSION>(groupRows));
    }
    for (int index = 0; index < info.num_components; ++index) {
        OracleComponent& out = result.components[index];
        // Trims the block padding, leaving rows packed at the component's real width.
        out.samples.resize(std::size_t(out.width) * out.height);
        for (int row = 0; row < out.height; ++row)
            std::memcpy(out.samples.data() + std::size_t(row) * out.width, rows[index][row],
                        static_cast<std::size_t>(out.width));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool DecodeFull(const std::uint8_t* data, unsigned long size, bool fancy, OracleResult& result, ErrorManager& errors,
                std::vector<std::uint8_t>& line)
{
    jpeg_decompress_struct info;
    info.err = &errors.base;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    info.dct_method = JDCT_ISLOW;
    // Chooses between smooth interpolation and plain repetition when subsampled components are
    // enlarged.
    info.do_fancy_upsampling = fancy ? TRUE : FALSE;
    // Asking for the stream's own colour space prevents conversion to RGB, so value c of each
    // pixel is component c.
    info.out_color_space = info.jpeg_color_space;
    jpeg_start_decompress(&info);
    Describe(info, result);
    const int components = info.output_components;
    line.resize(std::size_t(info.output_width) * components);
    // Describe recorded the downsampled sizes, but here each component comes back enlarged to the
    // image size, so width and height are replaced. The block counts keep describing the coded
    // data.
    for (OracleComponent& component : result.components) {
        component.width = static_cast<int>(info.output_width);
        component.height = static_cast<int>(info.output_height);
        component.samples.resize(std::size_t(component.width) * component.height);
    }
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because reading a line advances output_scanline.
        const int row = static_cast<int>(info.output_scanline);
        JSAMPROW pointer = line.data();
        jpeg_read_scanlines(&info, &pointer, 1);
        for (int x = 0; x < static_cast<int>(info.output_width); ++x)
            for (int c = 0; c < components; ++c)
                result.components[c].samples[std::size_t(row) * info.output_width + x] =
                    line[std::size_t(x) * components + c];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Bands are packed planes of width times height samples. The caller supplies the line buffer and
// the scan script, and both must outlive the call because libjpeg is given pointers to them.
bool EncodeStream(int width, int height, const std::vector<const std::uint8_t*>& bands,
                  const OracleEncodeOptions& options, std::vector<std::uint8_t>& interleaved, unsigned char** out,
                  unsigned long* size, ErrorManager& errors, jpeg_scan_info* scans)
{
    jpeg_compress_struct info;
    info.err = &errors.base;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = static_cast<int>(bands.size());
    info.in_color_space = bands.size() == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    // Uses the input colour space, so that must be set first. It also resets the coding options,
    // so the choices from options can only follow it.
    jpeg_set_defaults(&info);
    // Resets the sampling factors and the JFIF flag as well, which is why both are assigned
    // further down.
    jpeg_set_colorspace(&info, bands.size() == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    jpeg_set_quality(&info, options.quality, options.forceBaseline ? TRUE : FALSE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = options.optimize ? TRUE : FALSE;
    info.write_JFIF_header = options.jfif ? TRUE : FALSE;
    info.restart_interval = static_cast<unsigned>(options.restartInterval);
    // If positive, this takes precedence: libjpeg then works out the interval from the number of
    // MCU rows.
    info.restart_in_rows = options.restartRows;
    info.arith_code = options.arithmetic ? TRUE : FALSE;
    for (int index = 0; index < info.num_components; ++index) {
        info.comp_info[index].h_samp_factor = options.horizontal[index];
        info.comp_info[index].v_samp_factor = options.vertical[index];
    }
    if (options.progressive)
        jpeg_simple_progression(&info);
    // Coming after the progressive script, this one replaces it if both options are set. Each
    // component gets one scan with all 64 coefficients, 0 to 63, at full precision.
    if (options.scanPerComponent) {
        for (int index = 0; index < info.num_components; ++index) {
            scans[index].comps_in_scan = 1;
            scans[index].component_index[0] = index;
            scans[index].Ss = 0;
            scans[index].Se = 63;
            scans[index].Ah = 0;
            scans[index].Al = 0;
        }
        info.scan_info = scans;
        info.num_scans = info.num_components;
    }
    // TRUE has all tables written, which makes the stream complete in itself. Extra markers are
    // only accepted between this call and the first scanline.
    jpeg_start_compress(&info, TRUE);
    for (const auto& [marker, bytes] : options.markers)
        jpeg_write_marker(&info, marker, bytes.data(), static_cast<unsigned>(bytes.size()));
    const std::size_t components = bands.size();
    for (int row = 0; row < height; ++row) {
        // One line buffer is reused for each row; with three bands, pixel x occupies bytes 3x to
        // 3x + 2.
        std::uint8_t* line = interleaved.data();
        for (int x = 0; x < width; ++x)
            for (std::size_t band = 0; band < components; ++band)
                line[std::size_t(x) * components + band] = bands[band][std::size_t(row) * width + x];
        JSAMPROW rowPointer = line;
        jpeg_write_scanlines(&info, &rowPointer, 1);
    }
    // Flushes the remaining data and stores the final buffer address and length in out and size,
    // which are not meaningful earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

OracleResult OracleReadCoefficients(const std::vector<std::uint8_t>& stream)
{
    OracleResult result;
    ErrorManager errors;
    Install(errors);
    // After a failure the result may already hold geometry and some data, so ok has to be looked
    // at first.
    result.ok = ReadCoefficients(stream.data(), stream.size(), result, errors);
    result.error = errors.message;
    result.warnings = errors.warnings;
    return result;
}

OracleResult OracleDecodeRaw(const std::vector<std::uint8_t>& stream)
{
    OracleResult result;
    ErrorManager errors;
    Install(errors);
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<std::vector<JSAMPROW>> rows;
    result.ok = DecodeRaw(stream.data(), stream.size(), result, errors, planes, rows);
    result.error = errors.message;
    result.warnings = errors.warnings;
    return result;
}

OracleResult OracleDecodeFull(const std::vector<std::uint8_t>& stream, bool fancy)
{
    OracleResult result;
    ErrorManager errors;
    Install(errors);
    std::vector<std::uint8_t> line;
    result.ok = DecodeFull(stream.data(), stream.size(), fancy, result, errors, line);
    result.error = errors.message;
    result.warnings = errors.warnings;
    return result;
}

std::vector<std::uint8_t> OracleEncodeWith(int width, int height, const std::vector<const std::uint8_t*>& bands,
                                           const OracleEncodeOptions& options)
{
    ErrorManager errors;
    Install(errors);
    std::vector<std::uint8_t> interleaved(std::size_t(width) * bands.size());
    // Given a null buffer of size zero, jpeg_mem_dest allocates one with malloc and enlarges it as
    // needed. That is why it is released with free after copying.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> stream;
    jpeg_scan_info scans[4] = {};
    if (EncodeStream(width, height, bands, options, interleaved, &out, &size, errors, scans))
        stream.assign(out, out + size);
    std::free(out);
    return stream;
}

// Sets the factors of the first component only; the others keep the defaults of
// OracleEncodeOptions.
std::vector<std::uint8_t> OracleEncode(int width, int height, const std::vector<const std::uint8_t*>& bands,
                                       int quality, int horizontal, int vertical)
{
    OracleEncodeOptions options;
    options.quality = quality;
    options.horizontal[0] = horizontal;
    options.vertical[0] = vertical;
    return OracleEncodeWith(width, height, bands, options);
}

}  // namespace jpegtest
