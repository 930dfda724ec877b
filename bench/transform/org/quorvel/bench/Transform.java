package org.quorvel.bench;

import java.io.StringReader;
import java.io.StringWriter;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.transform.OutputKeys;
import javax.xml.transform.Transformer;
import javax.xml.transform.TransformerFactory;
import javax.xml.transform.dom.DOMSource;
import javax.xml.transform.stream.StreamResult;
import javax.xml.transform.stream.StreamSource;
import org.w3c.dom.Document;
import org.w3c.dom.Element;

// The class-data archive benchmark's application for a runtime without jdk.compiler: the
// runtime's XSLT compiler turning a stylesheet into classes and applying it to a document it
// builds, some thousand classes of java.xml. The first line comes before those classes load.
//   Transform <rows>
public final class Transform {
    private static final String STYLESHEET =
            "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
            + "<xsl:output method='xml' indent='yes'/>"
            + "<xsl:template match='/rows'><table><xsl:apply-templates select='row'>"
            + "<xsl:sort select='@n' data-type='number' order='descending'/>"
            + "</xsl:apply-templates></table></xsl:template>"
            + "<xsl:template match='row'><tr><td><xsl:value-of select='format-number(@n, \"#,##0.00\")'/>"
            + "</td><td><xsl:value-of select='translate(., \"abc\", \"ABC\")'/></td></tr>"
            + "</xsl:template></xsl:stylesheet>";

    public static void main(String[] args) throws Exception {
        System.out.println("transforming " + args[0] + " rows");
        System.out.flush();
        Document document = DocumentBuilderFactory.newInstance().newDocumentBuilder().newDocument();
        Element rows = document.createElement("rows");
        document.appendChild(rows);
        for (int i = 0; i < Integer.parseInt(args[0]); ++i) {
            Element row = document.createElement("row");
            row.setAttribute("n", Integer.toString(i * 7919 % 1000));
            row.setTextContent("cab " + i);
            rows.appendChild(row);
        }
        Transformer transformer = TransformerFactory.newInstance()
                .newTransformer(new StreamSource(new StringReader(STYLESHEET)));
        transformer.setOutputProperty(OutputKeys.ENCODING, "UTF-8");
        StringWriter out = new StringWriter();
        transformer.transform(new DOMSource(document), new StreamResult(out));
        System.out.println("transformed with result " + (out.toString().contains("<td>") ? 0 : 1));
    }
}
