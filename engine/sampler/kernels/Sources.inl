// How a kernel reaches the rows of the image that holds its table. Both sources hand out one row
// at a time through pin(); a stream row stays pinned for the calling thread while its Row lives.

// An in-memory image: rows through its row-pointer table, nothing pinned.
struct MemSource
{
    const std::uint8_t* const* rows;
    int width;
    int height;

    explicit MemSource(const tbaseImageData& image)
        : rows(image.pixelStorage().rows), width(image.width()), height(image.height())
    {
    }
    explicit MemSource(const SamplerTable* table)
        : MemSource(*static_cast<const tbaseImageData*>(table->image))
    {
    }

    struct Row
    {
        const std::uint8_t* pixels;
        const std::uint8_t* data() const { return pixels; }
    };
    Row pin(int row) const { return {rows[row]}; }
};

// Brings a column once into 0..width-1 (plus or minus one width); a column of an image narrower
// than the footprint may stay outside and is then skipped.
inline int wrapOnce(int column, int width)
{
    if (column < 0) return column + width;
    if (column >= width) return column - width;
    return column;
}

// A stream image: each row is pinned for the calling thread (its worker index) while its Row
// lives, so an early return or an exception from a later row access releases it. A kernel pins
// one row at a time.
struct StreamSource
{
    QMRenderer::StreamImage* image;
    int width;
    int height;
    int thread;

    explicit StreamSource(const SamplerTable* table)
        : image(static_cast<QMRenderer::StreamImage*>(table->image)), width(image->width()),
          height(image->height()), thread(workerIndex)
    {
    }

    class Row
    {
    public:
        Row(QMRenderer::StreamImage* image, int row, int thread)
            : image(image), row(row), thread(thread), pixels(image->lockRow(row, true, thread))
        {
        }
        Row(const Row&) = delete;
        Row& operator=(const Row&) = delete;
        ~Row() { image->unlockRow(row, thread); }
        const std::uint8_t* data() const { return pixels; }

    private:
        QMRenderer::StreamImage* image;
        int row;
        int thread;
        const std::uint8_t* pixels;
    };
    Row pin(int row) const { return Row(image, row, thread); }
};
