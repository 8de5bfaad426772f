/*
 * Paints a component into an offscreen image through a software renderer that, for each glyph on
 * screen, records height, squeeze, origin, ink bounds and typeface into the caller's vector before
 * drawing it as usual. drawnGlyphs sizes the image to the component times scale and applies that
 * scale as the base transform, so the recorded sizes and positions include it.
 */
#include "TextProbe.h"

namespace tarnwick::test
{
namespace
{
// A real software renderer that also notes each glyph it is asked to draw.
class RecordingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    RecordingRenderer (const juce::Image& image, std::vector<DrawnGlyph>& out)
        : juce::LowLevelGraphicsSoftwareRenderer (image), glyphs (out)
    {
    }

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto font = getFont();
        // The glyph's whole transform is the context's current one followed by its own.
        const auto whole = stack->transform.getTransformWith (t);
        // The square root of the determinant's magnitude is the uniform scale: a 2x transform has
        // determinant 4, giving 2, so a 12 px font records 24 px.
        const float scale = std::sqrt (std::abs (whole.getDeterminant()));
        // Glyphs outside the clip are not recorded but are still handed to the base renderer
        // below.
        if (! isClipEmpty() && clipRegionIntersects (glyphArea (font, t)))
        {
            juce::Path ink;
            if (auto* typeface = font.getTypefacePtr().get())
                typeface->getOutlineForGlyph (glyphNumber, ink);
            // The outline is scaled by the font's height, and its width also by the horizontal
            // scale, then mapped like the glyph, so its bounds are in image pixels.
            ink.applyTransform (juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                    .followedBy (whole));
            glyphs.push_back ({ font.getHeight() * scale, font.getHorizontalScale(),
                                juce::Point<float>().transformedBy (whole).roundToInt(), ink.getBounds(),
                                font.getTypefaceName() });
        }
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

private:
    // Roughly where the glyph lands, in this context's coordinates: glyphs
    // clipped away entirely are not on screen.
    static juce::Rectangle<int> glyphArea (const juce::Font& font, const juce::AffineTransform& t)
    {
        const auto origin = juce::Point<float>().transformedBy (t);
        return juce::Rectangle<float> (origin.x, origin.y - font.getAscent(), font.getHeight(), font.getHeight())
            .getSmallestIntegerContainer();
    }

    std::vector<DrawnGlyph>& glyphs;
};
}   // namespace

std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component, float scale)
{
    std::vector<DrawnGlyph> glyphs;
    // jmax keeps the image at least 1 by 1 for a component of zero size.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (component.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt (component.getHeight() * scale)), true);
    RecordingRenderer renderer (image, glyphs);
    juce::Graphics g (renderer);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return glyphs;
}
}   // namespace tarnwick::test
