// Writes an LHA archive with the given method and header level using the
// jlha library: MakeBenchLzh OUT.lzh METHOD LEVEL FILE...
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.util.Date;

import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;

public class MakeBenchLzh {
    public static void main(String[] args) throws Exception {
        LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[0]));
        for (int i = 3; i < args.length; i++) {
            File f = new File(args[i]);
            LhaHeader h = new LhaHeader(f.getName(), new Date(f.lastModified()));
            h.setCompressMethod(args[1]);
            h.setHeaderLevel(Integer.parseInt(args[2]));
            out.putNextEntry(h);
            InputStream in = new FileInputStream(f);
            byte[] buf = new byte[65536];
            int n;
            while ((n = in.read(buf)) > 0) out.write(buf, 0, n);
            in.close();
            out.closeEntry();
        }
        out.close();
    }
}
