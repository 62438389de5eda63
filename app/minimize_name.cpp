/*
 * Shortens a path by rewriting only its directory part and measuring again after each cut; the
 * caller supplies the measuring, and the QFontMetrics overload passes pixel widths.
 */
#include "minimize_name.h"

namespace {

// Replaces the first directory of `dir` (after a leading "/", and after a
// leading ".../") by ".../"; a single directory becomes nothing.
QString CutFirstDirectory(QString dir)
{
    if (dir == QLatin1String("/"))
        return {};
    const bool root = dir.startsWith(u'/');
    if (root)
        dir.remove(0, 1);
    if (dir.startsWith(QLatin1String(".../")))
        dir.remove(0, 4);
    const int slash = dir.indexOf(u'/');
    dir = slash < 0 ? QString() : QLatin1String(".../") + dir.mid(slash + 1);
    if (root)
        dir.prepend(u'/');
    return dir;
}

}  // namespace

QString MinimizeName(const QString& path, int maxWidth, const std::function<int(const QString&)>& width)
{
    const int slash = path.lastIndexOf(u'/');
    QString dir = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    QString result = path;
    while (!dir.isEmpty() && width(result) > maxWidth) {
        // Cutting "/.../" the usual way would leave "/" and show "/name", as if the file lay in
        // the root. So "/home/docs/a" goes to "/.../docs/a", "/.../a", ".../a" and at last "a".
        if (dir == QLatin1String("/.../"))
            dir = QStringLiteral(".../");
        else
            dir = CutFirstDirectory(dir);
        result = dir + name;
    }
    return result;
}

QString MinimizeName(const QString& path, const QFontMetrics& metrics, int maxWidth)
{
    return MinimizeName(path, maxWidth, [&](const QString& s) { return metrics.horizontalAdvance(s); });
}
